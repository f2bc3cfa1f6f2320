// The page and its files, the JSON API and /metrics. A route that needs the board runs its
// calls as one task of the board queue; the sensors, the power and the history come from the
// latest sample and touch no hardware.
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <httplib.h>

#include "command.h"
#include "item_edit.h"
#include "metrics.h"
#include "profile.h"
#include "routes.h"
#include "web_assets.h"

namespace tools::serve {
namespace {

constexpr const char* kJson = "application/json";
constexpr size_t kMostPowerSamples = 60;

struct ContentType {
    std::string_view extension;
    const char* type;
};
constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
};

const char* ContentTypeOf(std::string_view path) {
    for (const ContentType& c : kContentTypes) {
        if (path.size() >= c.extension.size() &&
            path.substr(path.size() - c.extension.size()) == c.extension)
            return c.type;
    }
    return "application/octet-stream";
}

void Reply(httplib::Response& res, int status, const nlohmann::ordered_json& doc) {
    res.status = status;
    res.set_content(doc.dump(), kJson);
}

void ReplyError(httplib::Response& res, int status, const std::string& error) {
    Reply(res, status, {{"error", error}, {"status", status}});
}

struct Answer {
    int status;
    nlohmann::ordered_json body;
};

// Runs `call` (returning an Answer) on the board thread and sends what it answers.
template <class Call>
void OnBoard(ServeContext& context, httplib::Response& res, Call&& call) {
    std::optional<Answer> answer;
    try {
        answer = context.board.Run(std::forward<Call>(call));
    } catch (const UsageError& e) {
        ReplyError(res, 404, e.what());
        return;
    }
    if (!answer) {
        res.set_header("Retry-After", "1");
        ReplyError(res, 503, "the board is busy with other requests; retry");
        return;
    }
    Reply(res, answer->status, answer->body);
}

nlohmann::ordered_json ParseBody(const httplib::Request& req) {
    return nlohmann::ordered_json::parse(req.body, nullptr, false);
}

void AddPage(httplib::Server& server) {
    // Browsers ask for an icon; the page has none.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        for (size_t i = 0; i < kWebAssetCount; ++i) {
            if (std::string_view(kWebAssets[i].path) == "/index.html") {
                res.set_header("Cache-Control", "no-store");
                res.set_content(std::string(kWebAssets[i].bytes), ContentTypeOf(".html"));
            }
        }
    });
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        const WebAsset& asset = kWebAssets[i];
        server.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "private, max-age=300");
            res.set_content(std::string(asset.bytes), ContentTypeOf(asset.path));
        });
    }
}

void AddSessionRoute(httplib::Server& server, ServeContext& context) {
    server.Get("/api/session", [&context](const httplib::Request&, httplib::Response& res) {
        nlohmann::ordered_json series = nlohmann::ordered_json::array();
        for (const SeriesInfo& s : context.sampler.History().Series())
            series.push_back({{"key", s.key}, {"name", s.name}, {"kind", s.kind}, {"unit", s.unit}});
        Reply(res, 200,
              {{"csrf_token", context.access.Settings().csrfToken},
               {"csrf_header", kCsrfHeader},
               {"read_only", context.access.Settings().readOnly},
               {"board", context.boardIdentity},
               {"interval_seconds", context.intervalSeconds},
               {"history_seconds", context.intervalSeconds *
                                       static_cast<double>(context.sampler.History().Capacity())},
               {"series", series}});
    });
}

void AddItemRoutes(httplib::Server& server, ServeContext& context) {
    server.Get("/api/items", [&context](const httplib::Request&, httplib::Response& res) {
        OnBoard(context, res, [] {
            nlohmann::ordered_json doc = nlohmann::ordered_json::array();
            for (const ItemView& item : RegisteredItems()) doc.push_back(ListedItemJson(item));
            return Answer{200, doc};
        });
    });
    server.Get(R"(/api/items/(.+))", [&context](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        OnBoard(context, res, [key] {
            return Answer{200, ListedItemJson(FindItem(key))};
        });
    });
    auto change = [&context](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        const nlohmann::ordered_json body = ParseBody(req);
        OnBoard(context, res, [&context, key, body] {
            EditOutcome outcome = EditItem(key, body);
            if ((outcome.status == 200 || outcome.status == 422) && context.common.saveState)
                context.common.saveState();  // the items were called: what they changed is kept
            return Answer{outcome.status, std::move(outcome.body)};
        });
    };
    server.Put(R"(/api/items/(.+))", change);
    server.Post(R"(/api/items/(.+))", change);
}

// The profile `tunelink save` writes, as a download.
void AddProfileRoutes(httplib::Server& server, ServeContext& context) {
    server.Get("/api/profile", [&context](const httplib::Request&, httplib::Response& res) {
        OnBoard(context, res, [&context] {
            const std::vector<ItemView> items = RegisteredItems();
            const BoardSettings board = ReadSettings(items, *context.common.fans);
            // A setting the item could not read is left out, as save leaves it out.
            return Answer{200, ProfileJson(ReadBoardIdentity(), items, board.settings)};
        });
        res.set_header("Content-Disposition", "attachment; filename=\"tunelink-profile.json\"");
    });
    // {"profile": the document save writes, "file": its name, "dry_run", "store", "apply",
    // "force", "yes"}: what `tunelink apply` does with it, with its checks and its words.
    server.Post("/api/profile/apply", [&context](const httplib::Request& req, httplib::Response& res) {
        const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("profile"))
            return ReplyError(res, 400, "the body is {\"profile\": {...}, \"dry_run\": true}");
        auto flag = [&body](const char* name) {
            return body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
        };
        ApplyRequest request;
        request.label = body.contains("file") && body["file"].is_string()
                            ? body["file"].get<std::string>()
                            : std::string("the profile");
        request.store = flag("store");
        request.apply = flag("apply");
        request.dryRun = flag("dry_run");
        request.force = flag("force");
        const bool yes = flag("yes");
        OnBoard(context, res, [&context, body, request, yes] {
            try {
                const std::vector<ItemView> items = RegisteredItems();
                const Profile profile =
                    ProfileFromText(body["profile"].dump(), request.label, items, false);
                std::vector<std::string> warnings;
                std::string question;
                ApplyReport report = ApplyProfile(
                    context.common, items, profile, request,
                    [&](const std::string& warning) { warnings.push_back(warning); },
                    [&](const std::string& asked) {
                        question = asked;
                        return yes;
                    });
                if (report.cancelled) {
                    return Answer{409, {{"error", "applying changes the running hardware: "
                                                  "confirm it with \"yes\": true"},
                                        {"confirm", question}}};
                }
                if (!request.dryRun && context.common.saveState)
                    context.common.saveState();
                report.doc["warnings"] = warnings;
                return Answer{report.exitCode == kExitOk ? 200 : 422, std::move(report.doc)};
            } catch (const UsageError& e) {
                return Answer{400, {{"error", e.what()}, {"status", 400}}};
            }
        });
    });
}

void AddCoresRoute(httplib::Server& server, ServeContext& context) {
    server.Get("/api/cores", [&context](const httplib::Request&, httplib::Response& res) {
        OnBoard(context, res, [] { return Answer{200, CoresDocument()}; });
    });
}

void AddSampleRoutes(httplib::Server& server, ServeContext& context) {
    server.Get("/api/sensors", [&context](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, context.sampler.Latest().sensors);
    });
    server.Get("/api/power", [&context](const httplib::Request& req, httplib::Response& res) {
        size_t count = 1;
        if (req.has_param("count")) {
            const std::string text = req.get_param_value("count");
            char* end = nullptr;
            const unsigned long n = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 1 || n > kMostPowerSamples)
                return ReplyError(res, 400, fmt::format("count is 1 to {}", kMostPowerSamples));
            count = n;
        }
        const Snapshot latest = context.sampler.Latest();
        std::vector<PowerSample> samples;
        const size_t first = latest.powerSamples.size() > count ? latest.powerSamples.size() - count : 0;
        for (size_t i = first; i < latest.powerSamples.size(); ++i)
            samples.push_back(latest.powerSamples[i]);
        Reply(res, 200, PowerJson(latest.limits, samples));
    });
    server.Get("/api/history", [&context](const httplib::Request& req, httplib::Response& res) {
        const SeriesHistory& history = context.sampler.History();
        std::vector<size_t> indexes;
        const std::string wanted = req.get_param_value("series");
        if (wanted.empty()) {
            for (size_t i = 0; i < history.Series().size(); ++i) indexes.push_back(i);
        } else {
            size_t at = 0;
            while (at <= wanted.size()) {
                size_t end = wanted.find(',', at);
                if (end == std::string::npos)
                    end = wanted.size();
                const std::string key = wanted.substr(at, end - at);
                const std::optional<size_t> found = history.Find(key);
                if (!found)
                    return ReplyError(res, 400,
                                      fmt::format("no series \"{}\"; /api/session lists them", key));
                indexes.push_back(*found);
                at = end + 1;
            }
        }
        double since = 0;
        if (req.has_param("since")) {
            char* end = nullptr;
            const std::string text = req.get_param_value("since");
            since = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(since))
                return ReplyError(res, 400, "since is a time in seconds since 1970");
        }
        const SeriesHistory::Points points = history.Since(since, indexes);
        nlohmann::ordered_json series = nlohmann::ordered_json::array();
        for (size_t i = 0; i < indexes.size(); ++i) {
            const SeriesInfo& info = history.Series()[indexes[i]];
            nlohmann::ordered_json values = nlohmann::ordered_json::array();
            for (float v : points.values[i])
                values.push_back(std::isnan(v) ? nlohmann::ordered_json() : nlohmann::ordered_json(v));
            series.push_back({{"key", info.key},
                              {"name", info.name},
                              {"kind", info.kind},
                              {"unit", info.unit},
                              {"values", std::move(values)}});
        }
        Reply(res, 200, {{"interval_seconds", context.intervalSeconds},
                         {"times", points.times},
                         {"series", std::move(series)}});
    });
}

void AddMetricsRoute(httplib::Server& server, ServeContext& context) {
    server.Get("/metrics", [&context](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::vector<SettingValue>> settings =
            context.board.Run([] { return ReadNumericSettings(); });
        if (!settings) {
            res.set_header("Retry-After", "1");
            return ReplyError(res, 503, "the board is busy with other requests; retry");
        }
        res.set_content(MetricsText(context.sampler.Latest(), *settings),
                        "text/plain; version=0.0.4; charset=utf-8");
    });
}

}  // namespace

void AddApiRoutes(httplib::Server& server, ServeContext& context) {
    AddPage(server);
    AddSessionRoute(server, context);
    AddItemRoutes(server, context);
    AddCoresRoute(server, context);
    AddProfileRoutes(server, context);
    AddSampleRoutes(server, context);
    AddMetricsRoute(server, context);
}

}  // namespace tools::serve
