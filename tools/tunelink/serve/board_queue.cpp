#include "board_queue.h"

namespace tools::serve {

bool BoardQueue::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || calls_.size() >= capacity_)
            return false;
        calls_.push_back(std::move(call));
    }
    wake_.notify_one();
    return true;
}

void BoardQueue::Serve(std::chrono::milliseconds interval, const std::function<void()>& sample,
                       const std::function<void()>& afterEach) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextSample = Clock::now();
    bool sampleQueued = false;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_until(lock, nextSample, [&] { return stopping_ || !calls_.empty(); });
        if (stopping_)
            break;
        const Clock::time_point now = Clock::now();
        if (!sampleQueued && now >= nextSample) {
            // The sample takes its turn behind what already waits. A sample that fell behind
            // by more than an interval is not made up for: the next one is an interval on.
            calls_.push_back([&sampleQueued, &sample] {
                sampleQueued = false;
                sample();
            });
            sampleQueued = true;
            nextSample += interval;
            if (nextSample < now)
                nextSample = now + interval;
        }
        if (calls_.empty())
            continue;
        std::function<void()> call = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        call();
        afterEach();
        lock.lock();
    }
    // What still waits is dropped; its callers see it as refused.
    std::deque<std::function<void()>> dropped;
    dropped.swap(calls_);
    lock.unlock();
}

void BoardQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

size_t BoardQueue::Waiting() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

}  // namespace tools::serve
