// The board queue of tunelink serve: every call runs on the one board thread, one at a time,
// in the order the callers queued them, with the periodic sample taking its turn between
// them; a full or stopped queue refuses instead of waiting.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_queue.h"

namespace {

using tools::serve::BoardQueue;
using namespace std::chrono_literals;

// Runs the queue on its own thread (as serve runs it on the main thread) until destroyed.
struct RunningQueue {
    explicit RunningQueue(size_t capacity, std::chrono::milliseconds interval = 1h,
                          std::function<void()> sample = [] {})
        : queue(capacity), board([this, interval, sample] {
              boardThread = std::this_thread::get_id();
              queue.Serve(interval, sample, [this] { ++afterEach; });
          }) {}
    ~RunningQueue() {
        queue.Stop();
        board.join();
    }
    BoardQueue queue;
    std::atomic<int> afterEach{0};
    std::thread::id boardThread;
    std::thread board;
};

TEST(ServeBoardQueue, CallsFromManyThreadsRunOneAtATimeOnTheBoardThread) {
    RunningQueue running(64, 1ms, [] { std::this_thread::sleep_for(50us); });
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex mutex;
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const auto answer = running.queue.Run([&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    std::this_thread::sleep_for(20us);
                    inside.fetch_sub(1);
                    std::lock_guard lock(mutex);
                    ranOn.push_back(std::this_thread::get_id());
                    return i;
                });
                ASSERT_TRUE(answer.has_value());
                EXPECT_EQ(*answer, i);
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(ranOn.size(), 400u);
    for (const auto& id : ranOn) EXPECT_EQ(id, running.boardThread);
    EXPECT_GE(running.afterEach, 400);
}

TEST(ServeBoardQueue, TheSampleTakesItsTurnBehindWhatWaits) {
    // A slow call holds the board thread until two more calls wait and the next sample is
    // long due; the sample then runs after those two, not before them.
    constexpr auto kInterval = 50ms;
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<bool> recording{false};
    std::atomic<int> samples{0};
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        if (recording)
            order.push_back(what);
    };
    RunningQueue running(8, kInterval, [&] {
        ++samples;
        note("sample");
    });
    // Just after a sample: the next one is an interval away.
    const int seen = samples;
    while (samples == seen) std::this_thread::sleep_for(100us);
    std::thread slow([&] {
        running.queue.Run([&] {
            recording = true;
            note("slow");
            while (running.queue.Waiting() < 2) std::this_thread::sleep_for(100us);
            std::this_thread::sleep_for(2 * kInterval);
            return 0;
        });
    });
    while (!recording) std::this_thread::sleep_for(100us);
    std::thread first([&] { running.queue.Run([&] { note("first"); return 0; }); });
    while (running.queue.Waiting() < 1) std::this_thread::sleep_for(100us);
    std::thread second([&] { running.queue.Run([&] { note("second"); return 0; }); });
    slow.join();
    first.join();
    second.join();
    const int after = samples;
    while (samples == after) std::this_thread::sleep_for(100us);
    std::lock_guard lock(mutex);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "slow");
    EXPECT_EQ(order[1], "first");
    EXPECT_EQ(order[2], "second");
    EXPECT_EQ(order[3], "sample");
}

TEST(ServeBoardQueue, AFullQueueRefusesAndAStoppedOneDropsWhatWaits) {
    auto running = std::make_unique<RunningQueue>(2);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        running->queue.Run([&] {
            holding = true;
            while (!release) std::this_thread::sleep_for(1ms);
            return 0;
        });
    });
    while (!holding) std::this_thread::sleep_for(1ms);  // the board thread is busy
    std::vector<std::optional<int>> waited(2);
    std::vector<std::thread> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.emplace_back([&, i] { waited[i] = running->queue.Run([] { return 7; }); });
    while (running->queue.Waiting() != 2) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(running->queue.Run([] { return 1; }).has_value());  // full: refused at once
    running->queue.Stop();
    release = true;
    holder.join();
    for (auto& w : waiting) w.join();
    EXPECT_FALSE(waited[0].has_value());
    EXPECT_FALSE(waited[1].has_value());
    EXPECT_FALSE(running->queue.Run([] { return 1; }).has_value());  // stopped
    running.reset();
}

}  // namespace
