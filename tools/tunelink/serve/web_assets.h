// The page of `tunelink serve` and what it loads, compiled into the program (generated from
// tools/tunelink/web/ and Debian's Chart.js by cmake/EmbedFiles.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace tools::serve {

struct WebAsset {
    const char* path;  // "/index.html"
    std::string_view bytes;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace tools::serve
