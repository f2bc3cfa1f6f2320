// Group 0x11: group header.
#include "chains.h"

namespace items {
namespace {

constexpr ItemDef kGroup11[] = {
    GroupHeader<0x11, 0>(),
};

}  // namespace

const ItemChain kGroup11Chain = kGroup11;

}  // namespace items
