// Who may use `serve`: every request is checked here before it is routed.
//  - Host must name this server (the bound address, or the loopback names when bound to
//    loopback): a page of another site that rebinds its DNS name to 127.0.0.1 is refused.
//  - Origin, when sent, must be this server: another site's page cannot call the API.
//  - The token: `Authorization: Bearer TOKEN`, or the HttpOnly, SameSite=Strict cookie that
//    opening the printed URL (`?token=`) sets. /metrics is open only with --metrics-open.
//  - A change (PUT, POST) needs the CSRF token in X-CSRF-Token, and is refused outright with
//    --read-only.
// A refused request is logged with its peer (never with the token) and a peer that keeps
// failing is answered more and more slowly. No response carries a CORS header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tools::serve {

struct AccessSettings {
    std::string token;
    std::string csrfToken;
    int port = 0;
    std::vector<std::string> hostNames;  // what Host may name, without the port
    bool readOnly = false;
    bool metricsOpen = false;
};

inline constexpr const char* kCsrfHeader = "X-CSRF-Token";

class AccessPolicy {
  public:
    explicit AccessPolicy(AccessSettings settings);

    // True when the request may go on to its route; otherwise `response` holds the refusal.
    bool Admit(const httplib::Request& request, httplib::Response& response);

    const AccessSettings& Settings() const { return settings_; }
    std::string CookieName() const;

  private:
    bool HostAllowed(const std::string& host) const;
    bool OriginAllowed(const std::string& origin) const;
    bool Refuse(const httplib::Request& request, httplib::Response& response, int status,
                const std::string& reason, const std::string& message);
    std::chrono::milliseconds DelayFor(const std::string& peer);

    const AccessSettings settings_;

    struct Failures {
        unsigned count = 0;
        std::chrono::steady_clock::time_point last;
    };
    std::mutex mutex_;
    std::map<std::string, Failures> failures_;  // by peer address
    std::atomic<int> delayed_{0};                // refusals being held back right now
};

// A random token of 32 hexadecimal digits (128 bits) from the system's random source.
std::string RandomToken();

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace tools::serve
