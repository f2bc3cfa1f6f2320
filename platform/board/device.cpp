#include "board/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace board {

std::vector<DeviceRegistration>& DeviceRegistry() {
    static std::vector<DeviceRegistration> registry;
    return registry;
}

DeviceRegistrar::DeviceRegistrar(std::string section, std::function<std::unique_ptr<Device>()> make,
                                 int order) {
    auto& registry = DeviceRegistry();
    DeviceRegistration entry{std::move(section), std::move(make), order};
    auto at = std::upper_bound(
        registry.begin(), registry.end(), entry,
        [](const DeviceRegistration& a, const DeviceRegistration& b) { return a.order < b.order; });
    registry.insert(at, std::move(entry));
}

nlohmann::json SaveRegisters(const std::map<uint32_t, uint64_t>& registers) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [index, value] : registers)
        out[fmt::format("0x{:X}", index)] = fmt::format("0x{:X}", value);
    return out;
}

std::map<uint32_t, uint64_t> LoadRegisters(const ProfileNode& saved, const std::string& key,
                                           uint32_t maxIndex, uint64_t maxValue) {
    std::map<uint32_t, uint64_t> registers;
    const ProfileNode file = saved.Child(key);
    for (const std::string& name : file.Keys()) {
        const std::string path =
            saved.Path().empty() ? key + "." + name : saved.Path() + "." + key + "." + name;
        auto index =
            static_cast<uint32_t>(file.ParseUnsignedAt(nlohmann::json(name), path, maxIndex));
        if (registers.count(index))
            throw ProfileError(
                fmt::format("{}: register 0x{:X} given twice", file.Describe(name), index));
        registers[index] = file.ParseUnsignedAt(file.Raw(name), path, maxValue);
    }
    return registers;
}

void WriteFileAtomic(const std::filesystem::path& path, const void* bytes, size_t size) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), temporary.string());
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(err, std::generic_category(), temporary.string());
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(err, std::generic_category(), temporary.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    // One read call for the whole file (a 32 MiB image byte by byte through a stream costs
    // ten times as much); the loop only continues a read the kernel cut short.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    auto fail = [&](int err) {
        ::close(fd);
        return std::system_error(err, std::generic_category(), path.string());
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw fail(errno);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    uint8_t more[4096];  // past the size fstat gave: a file that grew, or a pipe
    for (;;) {
        const bool known = done < bytes.size();
        ssize_t n = known ? ::read(fd, bytes.data() + done, bytes.size() - done)
                          : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(errno);
        if (n == 0)
            break;
        if (!known)
            bytes.insert(bytes.end(), more, more + n);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

void ReadFileInto(const std::filesystem::path& path, std::span<uint8_t> out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), path.string() + " ended early");
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace board

namespace board {

bool WriteFileIfChanged(const std::filesystem::path& path, const void* bytes, size_t size) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::file_size(path, ec) == size && !ec) {
        const auto current = ReadWholeFile(path);
        if (std::equal(current.begin(), current.end(), static_cast<const uint8_t*>(bytes)))
            return false;
    }
    WriteFileAtomic(path, bytes, size);
    return true;
}

}  // namespace board
