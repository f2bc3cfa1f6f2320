// Whether the channels' transactions completed. Every channel counts, process-wide, the
// transactions that did not: an EC wait that timed out (input never taken, output never
// came), an SMBus transfer that was not acknowledged, hit a bus error or never finished, an
// SMBus controller whose in-use bit was never released, an overclocking mailbox that stayed
// busy or answered two different responses, a variable mailbox that could not be reached,
// a global lock that was not taken, a Super I/O or hardware-monitor read of all ones from a
// register that never holds them, an MSR access the processor refused with #GP (msr.h counts
// those). Each channel also keeps whether its own last transaction completed (see its
// header).
//
// An item watches the count around its sequence and answers failed instead of a value built
// from bytes nobody read:
//
//     channels::TransactionWatch watch;
//     ... the item's register sequence ...
//     if (!watch.AllCompleted()) { status.result = kResultFailed; return; }
//
// Nothing here touches the hardware: a healthy board sees the same accesses either way.
#pragma once

#include <cstdint>

namespace channels {

// Called by the channels once per transaction.
void RecordTransaction(bool completed);

// Transactions that did not complete since the process started.
uint32_t FailedTransactions();

// A register sequence runs from taking the ACPI global lock to releasing it. Once one of its
// transactions did not complete, a register it goes on to write may not be the one it means
// (a bank or channel select that was lost): the channels then write nothing but their select
// registers until the next sequence begins.
void BeginSequence();
void EndSequence();
// True outside a sequence.
bool SequenceIntact();

class TransactionWatch {
  public:
    TransactionWatch() : start_(FailedTransactions()) {}
    bool AllCompleted() const { return FailedTransactions() == start_; }

  private:
    uint32_t start_;
};

}  // namespace channels
