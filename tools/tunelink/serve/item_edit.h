// A change of one item through the API, with the input and the refusals of `tunelink set`:
// an index, an option name or a value in the item's unit, checked against the descriptor
// before the item sees it; a change of the running hardware only once confirmed; then the
// item's own read-back. Runs on the board thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tools::serve {

struct EditOutcome {
    int status;  // HTTP status: 200 done, 400 refused input, 409 needs confirming, 422 the item refused
    nlohmann::ordered_json body;
};

// `request`: {"value": "60x", "store": bool, "apply": bool, "yes": bool}; "yes" confirms a
// change of the running hardware (as -y does).
EditOutcome EditItem(const std::string& key, const nlohmann::json& request);

}  // namespace tools::serve
