// tunelink serve: the item library kept attached in one process, as a real host keeps it,
// behind a small HTTP server: the page of live graphs and the item table, the JSON API, the
// live stream and Prometheus metrics. The main thread is the board's one caller: it runs
// the board queue (requests and the periodic sample, in turn) until SIGINT or SIGTERM; the
// server's workers only wait for it. The board's state is saved after every change and at
// the end, as other runs save it.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "command.h"
#include "profile.h"
#include "routes.h"

namespace tools {
namespace {

struct ServeOptions {
    int port = 18600;
    std::string bind = "127.0.0.1";
    bool readOnly = false;
    double intervalSeconds = 1.0;
    std::string tokenFile;
    bool metricsOpen = false;
    std::vector<std::string> hostNames;
};

constexpr double kShortestInterval = 0.05;  // 20 samples a second
constexpr double kLongestInterval = 60;
constexpr size_t kShortestToken = 16;
// The server's workers: enough for the live streams it allows plus the requests beside them.
constexpr size_t kServerWorkers = 32;
constexpr size_t kBoardQueueLength = 64;
constexpr size_t kLargestBody = 1 << 20;  // a profile

bool IsLoopback(const std::string& address) {
    if (address == "localhost" || address == "::1")
        return true;
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool IsWildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// An IPv6 literal as a URL and a Host header write it.
std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::string ReadTokenFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw UsageError(fmt::format("--token-file {}: cannot read", path));
    std::string token;
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    if (token.size() < kShortestToken)
        throw UsageError(fmt::format("--token-file {}: the token on its first line needs at least "
                                     "{} characters",
                                     path, kShortestToken));
    for (char c : token) {
        if (c <= ' ' || c > '~')
            throw UsageError(fmt::format("--token-file {}: the token is printable ASCII without "
                                         "blanks",
                                         path));
    }
    return token;
}

std::vector<std::string> HostNamesFor(const ServeOptions& o) {
    std::vector<std::string> names{UrlHost(o.bind)};
    // A wildcard bind listens on loopback too.
    if (IsLoopback(o.bind) || IsWildcard(o.bind)) {
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) names.push_back(name);
    }
    if (IsWildcard(o.bind)) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0])
            names.push_back(host);
    }
    for (const std::string& name : o.hostNames) names.push_back(UrlHost(name));
    return names;
}

// SIGINT and SIGTERM end the run through one thread that waits for them; every other thread
// has them blocked, and keeps them blocked to the end of the process, so a second Ctrl-C
// does not cut off the saving of the board's state. A client that goes away mid-response
// must not end the process either.
class StopSignals {
  public:
    StopSignals() {
        std::signal(SIGPIPE, SIG_IGN);
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~StopSignals() { Finish(); }
    // After this no signal stops anything (what it would stop may be gone).
    void Finish() {
        if (!waiter_.joinable())
            return;
        finished_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);  // wakes the waiter if no signal came
        waiter_.join();
    }
    void OnStop(std::function<void()> stop) {
        waiter_ = std::thread([this, stop = std::move(stop)] {
            int signal = 0;
            sigwait(&set_, &signal);
            if (!finished_)
                stop();
        });
    }

  private:
    sigset_t set_{};
    std::atomic<bool> finished_{false};
    std::thread waiter_;
};

// The host part of the printed URL: the bound address, or for a wildcard bind the name
// clients reach the machine by.
std::string ShownHost(const ServeOptions& o, const std::vector<std::string>& names) {
    if (!IsWildcard(o.bind))
        return UrlHost(o.bind);
    return o.hostNames.empty() ? names.back() : UrlHost(o.hostNames.front());
}

int RunServe(CommonOptions& common, const ServeOptions& o) {
    const bool loopback = IsLoopback(o.bind);
    if (!loopback && o.tokenFile.empty()) {
        throw UsageError(fmt::format(
            "--bind {} is not a loopback address: other machines could reach the board; give "
            "--token-file FILE (a token of your own, kept secret) to listen there",
            o.bind));
    }
    serve::AccessSettings access;
    access.token = o.tokenFile.empty() ? serve::RandomToken() : ReadTokenFile(o.tokenFile);
    access.csrfToken = serve::RandomToken();
    access.readOnly = o.readOnly;
    access.metricsOpen = o.metricsOpen;

    const auto interval =
        std::chrono::milliseconds(static_cast<long long>(std::lround(o.intervalSeconds * 1000)));
    serve::Sampler sampler(interval);
    serve::BoardQueue board(kBoardQueueLength);

    StopSignals signals;  // before the server starts its threads, which inherit the mask
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerWorkers); };
    server.set_payload_max_length(kLargestBody);
    server.set_keep_alive_timeout(2);
    // Headers and body leave in separate writes: without this, each response of a kept-alive
    // connection waits for the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    const int port = o.port == 0 ? server.bind_to_any_port(o.bind)
                                 : (server.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port <= 0)
        throw UsageError(fmt::format("cannot listen on {}:{} (in use, or not an address of this "
                                     "machine)",
                                     o.bind, o.port));
    access.port = port;
    access.hostNames = HostNamesFor(o);
    serve::AccessPolicy policy(access);
    const BoardIdentity identity = ReadBoardIdentity();
    serve::ServeContext context{board, sampler, policy, common, interval.count() / 1000.0,
                                {{"model", identity.model}, {"firmware", identity.firmware}}};

    server.set_pre_routing_handler([&policy](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                       "base-uri 'none'; form-action 'self'");
        return policy.Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            res.status = 500;
            res.set_content(nlohmann::ordered_json{{"error", what}, {"status", 500}}.dump(),
                            "application/json");
        });
    serve::AddApiRoutes(server, context);
    serve::AddEventStream(server, context);

    if (!loopback) {
        fmt::print(stderr,
                   "tunelink serve: warning: listening on {}:{}, which other machines can reach: "
                   "anyone with the token can read{} this board\n",
                   o.bind, port, o.readOnly ? "" : " and change");
    }
    const std::string base = fmt::format("http://{}:{}/", ShownHost(o, access.hostNames), port);
    if (o.tokenFile.empty())
        fmt::print("tunelink serve: {}?token={}\n", base, access.token);
    else
        fmt::print("tunelink serve: {}?token=... (the token of {})\n", base, o.tokenFile);
    fmt::print("tunelink serve: sampling every {} s{}; Ctrl-C stops\n", o.intervalSeconds,
               o.readOnly ? ", read-only" : "");
    std::fflush(stdout);

    signals.OnStop([&] {
        context.stopping = true;
        sampler.WakeAll();
        server.stop();
        board.Stop();
    });
    std::thread listener([&] {
        if (!server.listen_after_bind())
            board.Stop();
    });
    // A host that stays attached keeps no debug output: the board collects every line, and
    // each call's lines are dropped after it (--trace shows them as they come).
    board::Board& simulated = board::Board::Current();
    board.Serve(interval, [&sampler] { sampler.Sample(); },
                [&simulated] { simulated.ClearDebugLines(); });
    context.stopping = true;
    sampler.WakeAll();
    server.stop();
    listener.join();
    signals.Finish();
    fmt::print("tunelink serve: stopped\n");
    return kExitOk;
}

}  // namespace

Command AddServeCommand(CLI::App& app, CommonOptions& options) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* sub = AddSubcommand(app, options, "serve",
                                  "Live graphs, the item table, a JSON API and Prometheus metrics "
                                  "over HTTP");
    sub->add_option("--port", o->port, "TCP port (default 18600; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    sub->add_option("--bind", o->bind,
                    "Address to listen on (default 127.0.0.1; another needs --token-file)");
    sub->add_flag("--read-only", o->readOnly, "Refuse every change");
    sub->add_option("--interval", o->intervalSeconds,
                    "Seconds between samples (default 1, at least 0.05)")
        ->check(CLI::Range(kShortestInterval, kLongestInterval));
    sub->add_option("--token-file", o->tokenFile,
                    "File whose first line is the token clients must send (default: a new "
                    "random token, printed)");
    sub->add_flag("--metrics-open", o->metricsOpen, "Serve /metrics without the token");
    sub->add_option("--host-name", o->hostNames,
                    "Another name or address clients reach this server by (Host header)");
    sub->footer(
        "Open the printed URL: it sets a cookie with the token. Scripts send Authorization: "
        "Bearer TOKEN, and X-CSRF-Token (csrf_token of /api/session) with a change. See "
        "docs/serve.md.");
    return {sub, [&options, o] { return RunServe(options, *o); }};
}

}  // namespace tools
