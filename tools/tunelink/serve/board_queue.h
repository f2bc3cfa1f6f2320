// One board, one caller: the item library takes one call at a time (it shares process-wide
// buffers between items), so every call of `serve` runs on the one thread that runs this
// queue. Requests and the periodic sample wait in one first-come queue: a slow embedded
// controller or a held firmware lock delays the calls behind it, never interleaves them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tools::serve {

class BoardQueue {
  public:
    // At most `capacity` calls wait at once; more are refused (the server answers 503).
    explicit BoardQueue(size_t capacity) : capacity_(capacity) {}

    // Runs `call` on the board thread and waits for its result (a value, not void). Nothing
    // when the queue is full or stopping. An exception of the call reaches the caller.
    template <class Call>
    std::optional<std::invoke_result_t<Call>> Run(Call&& call) {
        using Result = std::invoke_result_t<Call>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Call>(call));
        std::future<Result> result = task->get_future();
        // The queue holds the only reference: a call dropped unrun breaks its promise, and
        // its caller wakes.
        if (!Post([task = std::move(task)] { (*task)(); }))
            return std::nullopt;
        try {
            return result.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // dropped unrun when the queue stopped
        }
    }

    // The board thread: runs queued calls in order, and `sample` every `interval` (queued
    // behind the calls already waiting when its time comes), until Stop; `afterEach` runs
    // after every call and sample.
    void Serve(std::chrono::milliseconds interval, const std::function<void()>& sample,
               const std::function<void()>& afterEach);
    void Stop();

    size_t Waiting() const;

  private:
    bool Post(std::function<void()> call);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    bool stopping_ = false;
};

}  // namespace tools::serve
