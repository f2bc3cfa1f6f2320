/*
 * Looks up a handler by its exact port and value pair and runs it on the caller's context;
 * registering a pair again replaces its handler.
 */
#include "board/smi.h"

namespace board {

void SmiDispatcher::Register(uint16_t port, uint8_t value, SmiHandler handler) {
    handlers_[{port, value}] = std::move(handler);
}

bool SmiDispatcher::Raise(SmiContext& context) {
    auto it = handlers_.find({context.port, context.value});
    if (it == handlers_.end())
        return false;
    it->second(context);
    return true;
}

bool SmiDispatcher::HasHandler(uint16_t port, uint8_t value) const {
    return handlers_.count({port, value}) != 0;
}

}  // namespace board
