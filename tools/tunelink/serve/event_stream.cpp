// /api/stream: the live samples as Server-Sent Events ("event: sample", one JSON line of
// data per sample, the keys of /api/history's series). Each open stream holds one worker of
// the server, so their number is bounded; a stream ends when its client goes away or the
// server stops.
#include <fmt/format.h>
#include <httplib.h>

#include "routes.h"

namespace tools::serve {
namespace {

constexpr int kMostStreams = 16;
// A comment line keeps a quiet stream open through proxies and shows a gone client.
constexpr std::chrono::seconds kKeepAlive{5};

}  // namespace

void AddEventStream(httplib::Server& server, ServeContext& context) {
    server.Get("/api/stream", [&context](const httplib::Request&, httplib::Response& res) {
        if (context.streams.fetch_add(1) >= kMostStreams) {
            context.streams.fetch_sub(1);
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content(
                nlohmann::ordered_json{{"error", fmt::format("{} live streams are open already; "
                                                             "close a page and retry",
                                                             kMostStreams)}}
                    .dump(),
                "application/json");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        auto last = std::make_shared<uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [&context, last](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string hello = "retry: 2000\n\n";
                    if (!sink.write(hello.data(), hello.size()))
                        return false;
                }
                const Snapshot latest = context.sampler.WaitNewer(*last, kKeepAlive);
                if (context.stopping) {
                    sink.done();
                    return true;
                }
                std::string chunk;
                if (latest.sequence > *last) {
                    *last = latest.sequence;
                    chunk = fmt::format("event: sample\nid: {}\ndata: {}\n\n", latest.sequence,
                                        latest.event);
                } else {
                    chunk = ": keep-alive\n\n";
                }
                return sink.write(chunk.data(), chunk.size());
            },
            [&context](bool) { context.streams.fetch_sub(1); });
    });
}

}  // namespace tools::serve
