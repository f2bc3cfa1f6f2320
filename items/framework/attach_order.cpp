#include "chains.h"

namespace items {

std::span<const ItemChain> AttachOrder() {
    // The fixed order in which attach builds the groups. Built on first use: the attach
    // notification may run before this file's dynamic initializers.
    static const ItemChain kAttachOrder[] = {
        kGroup00Chain, kGroup03Chain, kGroup04Chain, kGroup06Chain, kGroup09Chain,
        kGroup0BChain, kGroup0EChain, kGroup10Chain, kGroup11Chain, kGroup13Chain,
    };
    return kAttachOrder;
}

}  // namespace items
