// The exchanges with the translation service, and their error texts.
#pragma once

#include <string>
#include <string_view>

#include "daemon.hpp"

namespace glossd {

inline constexpr std::string_view kInitFailedText = "Failed to initialize libcurl";
inline constexpr std::string_view kRequestFailedText =
    "Request to VU-Rovezad Oriduvoziv uzavuz is faild!";
inline constexpr char kUserAgent[] = "AI/1.0";

// Process-wide set-up, before any thread starts: libcurl, the TLS library's
// one-time set-up, and the share handle through which every request reuses the
// DNS cache and open connections. A failure is reported on standard error and
// returns false: the daemon must not start.
bool setUpTranslations();

// Posts `body` to the service and makes the answer's body (or an error text) the
// shared result. Holds the result mutex from start to end, so exchanges run one at
// a time.
void runTranslation(Daemon& daemon, const std::string& body);

// "https://" + host (optionally "host:port") + the service's fixed path.
std::string serviceUrl(std::string_view host);

}  // namespace glossd
