// The capsule file as the tool reads it before handing it to the plug-in, and the facts the
// tool reads from a flash image itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The whole capsule file. The plug-in receives only an address, so a file shorter than its
// header says is refused here (UsageError), before the plug-in reads past it. What is not a
// regular file (a folder, a device, a pipe), or is far larger than its header says, is
// refused before anything but the header is read.
std::vector<uint8_t> ReadCapsule(const std::string& path);

// The version of the "$BOOTEFI$" record of a 32 MiB flash image ("99.10"); empty when there
// is none.
std::string ImageVersion(const uint8_t* image, size_t size);

}  // namespace tools
