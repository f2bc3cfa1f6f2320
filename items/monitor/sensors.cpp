// Group 0x06: hardware monitor temperature, fan speed and voltage sensors.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kSensorItems{};

}  // namespace items
