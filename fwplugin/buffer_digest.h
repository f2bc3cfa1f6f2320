// A 128-bit digest that tells one capsule buffer from another: what the firmware was sent is
// remembered by it, so that an update handed a different buffer sends that one first. It
// identifies bytes; it proves nothing about them (the firmware's verification does that).
#pragma once

#include <array>
#include <cstdint>

namespace fwplugin {

using BufferDigest = std::array<uint64_t, 2>;

BufferDigest DigestOf(const uint8_t* data, uint32_t length);

}  // namespace fwplugin
