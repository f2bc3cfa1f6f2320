#include "transaction_record.h"

#include "msr.h"

namespace channels {
namespace {

uint32_t g_failedTransactions = 0;
uint32_t g_failedAtSequenceStart = 0;
bool g_inSequence = false;

}  // namespace

void RecordTransaction(bool completed) {
    if (!completed)
        ++g_failedTransactions;
}

uint32_t FailedTransactions() {
    // An MSR access the processor refused with #GP is a transaction that did not complete.
    return g_failedTransactions + hal::FailedMsrAccesses();
}

void BeginSequence() {
    g_failedAtSequenceStart = FailedTransactions();
    g_inSequence = true;
}

void EndSequence() {
    g_inSequence = false;
}

bool SequenceIntact() {
    return !g_inSequence || FailedTransactions() == g_failedAtSequenceStart;
}

}  // namespace channels
