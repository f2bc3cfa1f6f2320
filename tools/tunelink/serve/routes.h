// What the routes of `serve` share, and the functions that add them to the server.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "access_policy.h"
#include "command.h"
#include "board_queue.h"
#include "sampler.h"

namespace httplib {
class Server;
}

namespace tools::serve {

struct ServeContext {
    BoardQueue& board;
    Sampler& sampler;
    AccessPolicy& access;
    CommonOptions& common;  // the run's options: saveState after a change, the fan record
    double intervalSeconds;
    nlohmann::ordered_json boardIdentity;  // {"model", "firmware"}, read at the start
    std::atomic<bool> stopping{false};
    std::atomic<int> streams{0};  // live streams open now
};

// The page and its files, /api/..., /metrics.
void AddApiRoutes(httplib::Server& server, ServeContext& context);
// /api/stream: every sample as a Server-Sent Event.
void AddEventStream(httplib::Server& server, ServeContext& context);

}  // namespace tools::serve
