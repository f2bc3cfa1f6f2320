#include "access_policy.h"

#include <algorithm>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tools::serve {
namespace {

// Failures a peer may have before its refusals slow down, the first delay (doubled for each
// later failure), the longest, and how long a quiet peer keeps its count.
constexpr unsigned kFailuresBeforeDelay = 3;
constexpr std::chrono::milliseconds kFirstDelay{250};
constexpr std::chrono::milliseconds kLongestDelay{4000};
constexpr std::chrono::seconds kFailureMemory{60};
// Refusals held back at once; past that a peer is answered 429 at once, so failing peers
// cannot hold every worker of the server.
constexpr int kMostDelayed = 4;
constexpr size_t kPeersRemembered = 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsChange(const std::string& method) {
    return method != "GET" && method != "HEAD";
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "".
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

std::string BearerToken(const std::string& header) {
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || Lower(header.substr(0, kScheme.size())) != "bearer ")
        return {};
    return header.substr(kScheme.size());
}

}  // namespace

std::string RandomToken() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", static_cast<uint32_t>(source()));
    return token;
}

bool SameSecret(const std::string& a, const std::string& b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

AccessPolicy::AccessPolicy(AccessSettings settings) : settings_(std::move(settings)) {}

std::string AccessPolicy::CookieName() const {
    // Cookies are shared by every port of a host: each server keeps its own.
    return fmt::format("tunelink_token_{}", settings_.port);
}

bool AccessPolicy::HostAllowed(const std::string& host) const {
    const std::string lower = Lower(host);
    for (const std::string& name : settings_.hostNames) {
        if (lower == Lower(fmt::format("{}:{}", name, settings_.port)))
            return true;
    }
    return false;
}

bool AccessPolicy::OriginAllowed(const std::string& origin) const {
    constexpr std::string_view kScheme = "http://";
    return origin.size() > kScheme.size() && origin.compare(0, kScheme.size(), kScheme) == 0 &&
           HostAllowed(origin.substr(kScheme.size()));
}

std::chrono::milliseconds AccessPolicy::DelayFor(const std::string& peer) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (failures_.size() >= kPeersRemembered && !failures_.count(peer)) {
        // Forget the quietest peer.
        auto oldest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        });
        failures_.erase(oldest);
    }
    Failures& f = failures_[peer];
    if (now - f.last > kFailureMemory)
        f.count = 0;
    f.last = now;
    ++f.count;
    if (f.count <= kFailuresBeforeDelay)
        return std::chrono::milliseconds(0);
    const unsigned doublings = std::min(f.count - kFailuresBeforeDelay - 1, 8u);
    return std::min(kFirstDelay * (1 << doublings), kLongestDelay);
}

bool AccessPolicy::Refuse(const httplib::Request& request, httplib::Response& response,
                          int status, const std::string& reason, const std::string& message) {
    // The path without its query: the query may hold a token.
    fmt::print(stderr, "tunelink serve: refused {} {} from {}:{}: {} {}\n", request.method,
               request.path, request.remote_addr, request.remote_port, status, reason);
    std::fflush(stderr);
    const std::chrono::milliseconds delay = DelayFor(request.remote_addr);
    if (delay.count() > 0) {
        response.set_header("Retry-After",
                            fmt::format("{}", std::max<long long>(1, delay.count() / 1000)));
        if (delayed_.fetch_add(1) < kMostDelayed) {
            std::this_thread::sleep_for(delay);
        } else {
            status = 429;
        }
        delayed_.fetch_sub(1);
    }
    response.status = status;
    if (status == 401)
        response.set_header("WWW-Authenticate", "Bearer realm=\"tunelink serve\"");
    nlohmann::ordered_json body = {{"error", status == 429 ? "too many refused requests from "
                                                             "this address; wait and retry"
                                                           : message},
                                   {"status", status}};
    response.set_content(body.dump(), "application/json");
    return false;
}

bool AccessPolicy::Admit(const httplib::Request& request, httplib::Response& response) {
    const std::string host = request.get_header_value("Host");
    if (!HostAllowed(host)) {
        return Refuse(request, response, 403, "wrong Host",
                      fmt::format("Host \"{}\" is not this server: use http://{}:{}/", host,
                                  settings_.hostNames.front(), settings_.port));
    }
    if (request.has_header("Origin") && !OriginAllowed(request.get_header_value("Origin"))) {
        return Refuse(request, response, 403, "cross-site Origin",
                      "requests from another site's page are refused");
    }
    const bool open = request.path == "/metrics" && settings_.metricsOpen && !IsChange(request.method);
    if (!open) {
        const std::string bearer = BearerToken(request.get_header_value("Authorization"));
        const std::string cookie = CookieValue(request.get_header_value("Cookie"), CookieName());
        const std::string query = request.get_param_value("token");
        std::string given = !bearer.empty() ? bearer : !cookie.empty() ? cookie : query;
        if (given.empty()) {
            return Refuse(request, response, 401, "no token",
                          "this server needs its token: open the URL tunelink serve printed "
                          "(with ?token=), or send Authorization: Bearer TOKEN");
        }
        if (!SameSecret(given, settings_.token))
            return Refuse(request, response, 401, "wrong token", "the token is not this server's");
        if (!query.empty() && bearer.empty()) {
            // The URL's token becomes a cookie the page's script cannot read, and leaves the
            // address bar.
            response.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/",
                                                          CookieName(), settings_.token));
            if (request.method == "GET" && request.path == "/") {
                response.status = 303;
                response.set_header("Location", "/");
                return false;
            }
        }
    }
    if (IsChange(request.method)) {
        if (settings_.readOnly) {
            return Refuse(request, response, 403, "read-only",
                          "this server was started with --read-only: it changes nothing");
        }
        if (!SameSecret(request.get_header_value(kCsrfHeader), settings_.csrfToken) ||
            !request.has_header(kCsrfHeader)) {
            return Refuse(request, response, 403, "no CSRF token",
                          fmt::format("a change needs the {} header (csrf_token of /api/session)",
                                      kCsrfHeader));
        }
    }
    return true;
}

}  // namespace tools::serve
