#include "msr.h"

namespace hal {
namespace {

bool g_lastCompleted = true;
uint32_t g_failedAccesses = 0;

void NoteAccess(bool completed) {
    g_lastCompleted = completed;
    if (!completed)
        ++g_failedAccesses;
}

}  // namespace

uint64_t ReadMsr(uint32_t index) {
    uint64_t value = 0;
    const bool completed = HWAX_ReadMSR(index, &value);
    NoteAccess(completed);
    return completed ? value : 0;
}

void WriteMsr(uint32_t index, uint64_t value) {
    NoteAccess(HWAX_WriteMSR(index, &value));
}

bool MsrLastAccessCompleted() {
    return g_lastCompleted;
}

uint32_t FailedMsrAccesses() {
    return g_failedAccesses;
}

}  // namespace hal
