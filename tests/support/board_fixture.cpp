#include "board_fixture.h"

namespace testing_support {

board::Board& BoardTest::Reset(const nlohmann::json& overlay) {
    auto made = board::Board::FromJson(overlay);
    board_ = made.get();
    board::Board::Install(std::move(made));
    return *board_;
}

nlohmann::json MapFailureProfile(uint64_t base, uint64_t size) {
    using nlohmann::json;
    return json{{"memory", json{{"map_failures", json::array({json::array({base, size})})}}}};
}

std::vector<board::Access> Accesses(const board::Board& board,
                                    std::initializer_list<board::AccessKind> kinds) {
    return const_cast<board::Board&>(board).Log().Filter(kinds);
}

}  // namespace testing_support
