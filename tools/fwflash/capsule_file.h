// The capsule file as the tool reads it before handing it to the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The whole capsule file. The plug-in receives only an address, so a file shorter than its
// header says is refused here (UsageError), before the plug-in reads past it. What is not a
// regular file (a folder, a device, a pipe), or is far larger than its header says, is
// refused before anything but the header is read.
std::vector<uint8_t> ReadCapsule(const std::string& path);
// The same refusals, with nothing but the header read.
void CheckCapsuleFile(const std::string& path);

// The 32 MiB flash image inside `capsule`, at the header's image offset; null when the offset
// leaves no whole image inside the file.
uint8_t* CapsuleImage(std::vector<uint8_t>& capsule);

}  // namespace tools
