/*
 * Builds a simulated board from a JSON overlay and installs it for the whole process, and builds
 * overlays that make mappings fail.
 */
#include "board_fixture.h"

namespace testing_support {

board::Board& BoardTest::Reset(const nlohmann::json& overlay) {
    auto made = board::Board::FromJson(overlay);
    // Taken first, because the move below empties `made`.
    board_ = made.get();
    board::Board::Install(std::move(made));
    return *board_;
}

nlohmann::json MapFailureProfile(uint64_t base, uint64_t size) {
    using nlohmann::json;
    return json{{"memory", json{{"map_failures", json::array({json::array({base, size})})}}}};
}

}  // namespace testing_support
