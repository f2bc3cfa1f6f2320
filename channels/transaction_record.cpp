#include "transaction_record.h"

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
    return g_failedTransactions;
}

void BeginSequence() {
    g_failedAtSequenceStart = g_failedTransactions;
    g_inSequence = true;
}

void EndSequence() {
    g_inSequence = false;
}

bool SequenceIntact() {
    return !g_inSequence || g_failedTransactions == g_failedAtSequenceStart;
}

}  // namespace channels
