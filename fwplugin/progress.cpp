#include "progress.h"

#include <algorithm>

#include "hwax.h"

namespace fwplugin {
namespace {

// The 32-bit interface takes the record by value, the 64-bit one its address; overload
// resolution on the library's declaration picks the one this build has.
[[maybe_unused]] void Invoke(void(TL_HWAX_CALL* call)(uint32_t, HwaxProgressRecord),
                             uintptr_t callback, const HwaxProgressRecord& record) {
    call(static_cast<uint32_t>(callback), record);
}
[[maybe_unused]] void Invoke(void(TL_HWAX_CALL* call)(uint64_t, const HwaxProgressRecord*),
                             uintptr_t callback, const HwaxProgressRecord& record) {
    call(callback, &record);
}

}  // namespace

void ReportProgress(uintptr_t callback, const ProgressRecord& record) {
    if (callback == 0)
        return;
    HwaxProgressRecord copy;
    std::copy(record.bytes.begin(), record.bytes.end(), copy.bytes);
    Invoke(&SEG32_CALLBACK, callback, copy);
}

}  // namespace fwplugin
