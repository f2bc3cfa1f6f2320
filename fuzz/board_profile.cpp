// The board profile as a tool reads it (--board FILE): any bytes are parsed, merged over the
// built-in profile and handed to every device, and must either make a board or be refused with
// the profile error the tools report (exit 2). Any other exception ends the run as a crash, as
// it would end the tool; a profile that makes the board take memory without bound runs into
// the fuzzer's memory limit.
#include <string_view>

#include "board/profile.h"
#include "fuzz_support.h"

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (const board::DefaultProfileFragment& fragment : board::DefaultProfileFragments()) {
        const std::string_view text = fragment.text;
        seeds.emplace_back(text.begin(), text.end());
    }
    for (std::string_view text :
         {"{}", "{\"faults\": {\"probability\": 0.05}}",
          "{\"memory\": {\"map_failures\": [[\"0xFED00000\", \"0x1000\"]]}}"})
        seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

void fuzz::Run(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const board::Profile profile =
            board::Profile::Load(board::ParseJsonDocument(text, "board profile"));
        board::Board made(profile);
    } catch (const board::ProfileError&) {
        // refused, with the key's path in the message
    }
}
