// Model-specific registers through the driver-access library. The driver answers false when
// the processor raised a general-protection fault (#GP) on the access: an index the part does
// not implement. Such an access gave nothing: a read yields 0, a write changed nothing. Each
// one is counted, so the channels and items above can tell a value the processor never gave
// (transaction_record.h counts it with their own failed transactions).
#pragma once

#include <cstdint>

#include "hwax.h"

namespace hal {

uint64_t ReadMsr(uint32_t index);
void WriteMsr(uint32_t index, uint64_t value);

// Whether the last ReadMsr or WriteMsr completed.
bool MsrLastAccessCompleted();
// MSR accesses that faulted since the process started.
uint32_t FailedMsrAccesses();

}  // namespace hal
