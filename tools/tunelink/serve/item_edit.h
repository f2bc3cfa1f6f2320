// A change of one item through the API: the one set of `tunelink set` (set_item.h) with the
// same input (a value in the item's unit, an option name or an index; --store, --apply,
// --operation, --core, --mode, --target, --point, --pairs as JSON fields) and the same
// refusals, word for word. A change of the running hardware is only carried out once
// confirmed ("yes": true, as -y), so the page asks first. Runs on the board thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tools::serve {

struct EditOutcome {
    // 200 done; 400 refused input; 409 waits for its confirmation; 422 the item refused or
    // reports another value afterwards.
    int status;
    nlohmann::ordered_json body;  // the document of `tunelink set --json`, or {"error": ...}
};

// `request`: {"value": "60x", "store": bool, "apply": bool, "operation": n, "core": n,
// "mode": "adaptive", "target": "1.20V", "point": n, "pairs": "0=1,...", "yes": bool}.
EditOutcome EditItem(const std::string& key, const nlohmann::json& request);

}  // namespace tools::serve
