// The initializer chain of every item group (catalogue.cpp), in attach order.
#pragma once

#include "registration.h"

namespace items {

extern const ItemChain kGroup00Chain;  // library-wide flags
extern const ItemChain kGroup03Chain;  // CPU ratios and voltages, board voltages
extern const ItemChain kGroup04Chain;  // fan control
extern const ItemChain kGroup06Chain;  // hardware monitor
extern const ItemChain kGroup09Chain;  // overclocking profile
extern const ItemChain kGroup0BChain;  // power limits, C-states, PCIe and ASPM
extern const ItemChain kGroup0EChain;  // VRM control
extern const ItemChain kGroup10Chain;  // boot options
extern const ItemChain kGroup11Chain;  // group header only
extern const ItemChain kGroup13Chain;  // lighting

}  // namespace items
