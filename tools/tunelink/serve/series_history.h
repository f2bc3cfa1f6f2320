// The last hour of every sampled series, in memory: one ring of sample times and one ring of
// values per series, each of a fixed length (an hour at the sampling interval), so memory
// stays the same however long `serve` runs. An absent reading is kept as absent (NaN), never
// as 0.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tools::serve {

struct SeriesInfo {
    std::string key;   // "0x06030001", "package_power", "pl1", "pl2"
    std::string name;  // "CPU", "Package power"
    std::string kind;  // "temperature", "fan", "voltage", "power"
    std::string unit;  // "°C", "RPM", "V", "W"
};

class SeriesHistory {
  public:
    SeriesHistory(std::vector<SeriesInfo> series, size_t capacity);

    const std::vector<SeriesInfo>& Series() const { return series_; }
    size_t Capacity() const { return capacity_; }

    // One sample: the time (seconds since the Unix epoch) and one value per series, in the
    // order of Series().
    void Add(double time, const std::vector<std::optional<double>>& values);

    struct Points {
        std::vector<double> times;
        // Per requested series, one value per time (NaN: no reading).
        std::vector<std::vector<float>> values;
    };
    // The samples taken after `since` (seconds since the epoch), oldest first, of the series
    // at `indexes`.
    Points Since(double since, const std::vector<size_t>& indexes) const;

    // The series' index by key or name; nothing when none matches.
    std::optional<size_t> Find(const std::string& keyOrName) const;

  private:
    const std::vector<SeriesInfo> series_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<double> times_;               // ring of capacity_ entries
    std::vector<std::vector<float>> values_;  // per series, the same ring
    size_t next_ = 0;                         // where the next sample goes
    size_t count_ = 0;                        // samples held, at most capacity_
};

}  // namespace tools::serve
