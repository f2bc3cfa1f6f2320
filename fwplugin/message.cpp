#include <cstring>

#include "data_exports.h"
#include "results.h"

namespace fwplugin {

static_assert(sizeof(Message::kBitlockerAdvice) <= kMessageWidth,
              "the longest outcome text must fit KLFX_message with its terminator");

void SetMessage(const char* text) {
    // Texts are the constants above; the bound keeps a longer one from running past the
    // buffer all the same.
    size_t length = std::strlen(text);
    if (length > kMessageWidth - 1)
        length = kMessageWidth - 1;
    std::memcpy(KLFX_message, text, length);
    KLFX_message[length] = '\0';
}

}  // namespace fwplugin
