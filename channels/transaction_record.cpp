#include "transaction_record.h"

namespace channels {
namespace {

uint32_t g_failedTransactions = 0;

}  // namespace

void RecordTransaction(bool completed) {
    if (!completed)
        ++g_failedTransactions;
}

uint32_t FailedTransactions() {
    return g_failedTransactions;
}

}  // namespace channels
