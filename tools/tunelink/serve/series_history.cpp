/*
 * Keeps samples in rings that share one write position, so a slot means the same sample in the
 * time ring and in each value ring. The mutex guards the rings and their counters; the series list
 * is const and is read without it.
 */
#include "series_history.h"

#include <cmath>
#include <limits>

namespace tools::serve {

// The capacity must be at least 1, since positions are taken modulo it.
SeriesHistory::SeriesHistory(std::vector<SeriesInfo> series, size_t capacity)
    : series_(std::move(series)),
      capacity_(capacity),
      times_(capacity),
      values_(series_.size(), std::vector<float>(capacity)) {}

void SeriesHistory::Add(double time, const std::vector<std::optional<double>>& values) {
    std::lock_guard lock(mutex_);
    times_[next_] = time;
    for (size_t s = 0; s < values_.size(); ++s) {
        // A short row is filled up with NaN; surplus values are ignored.
        const std::optional<double> v = s < values.size() ? values[s] : std::nullopt;
        values_[s][next_] = v ? static_cast<float>(*v) : std::numeric_limits<float>::quiet_NaN();
    }
    next_ = (next_ + 1) % capacity_;
    if (count_ < capacity_)
        ++count_;
}

SeriesHistory::Points SeriesHistory::Since(double since, const std::vector<size_t>& indexes) const {
    std::lock_guard lock(mutex_);
    Points out;
    out.values.resize(indexes.size());
    // Adding the capacity first keeps the unsigned difference from wrapping: capacity 4, next 1
    // and count 4 give slot 1.
    const size_t oldest = (next_ + capacity_ - count_) % capacity_;
    for (size_t n = 0; n < count_; ++n) {
        const size_t slot = (oldest + n) % capacity_;
        if (times_[slot] <= since)
            continue;
        out.times.push_back(times_[slot]);
        for (size_t i = 0; i < indexes.size(); ++i) out.values[i].push_back(values_[indexes[i]][slot]);
    }
    return out;
}

std::optional<size_t> SeriesHistory::Find(const std::string& keyOrName) const {
    for (size_t i = 0; i < series_.size(); ++i) {
        if (series_[i].key == keyOrName || series_[i].name == keyOrName)
            return i;
    }
    return std::nullopt;
}

}  // namespace tools::serve
