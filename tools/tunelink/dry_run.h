// What a set writes, as the simulated board sees it: the set runs on the in-memory board, the
// firmware-variable fields, MSRs and embedded-controller registers it writes are listed, and
// the board's state is not saved afterwards, so nothing of it outlives the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

struct RecordedWrite {
    std::string target;  // "CpuSetup", "MSR", "EC1" ...
    uint64_t where;      // field offset, MSR index, EC register
    uint32_t size;       // bytes of a field; 8 for an MSR, 1 for an EC register
    uint64_t value;
    int bank = -1;  // EC bank selected, -1 when none was selected during the action
};

// The writes `action` makes, in order.
std::vector<RecordedWrite> RecordWrites(const std::function<void()>& action);

std::string WriteText(const RecordedWrite& write);
nlohmann::ordered_json WritesJson(const std::vector<RecordedWrite>& writes);

}  // namespace tools
