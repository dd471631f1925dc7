#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glossd {

inline constexpr std::string_view kInitFailedText = "Failed to initialize libcurl";
inline constexpr std::string_view kRequestFailedText =
    "Request to VU-Rovezad Oriduvoziv uzavuz is faild!";
inline constexpr char kUserAgent[] = "AI/1.0";

// Where request bodies are posted. An empty caFile keeps libcurl's default trust store.
struct ServiceEndpoint {
    std::string url;
    std::string caFile;
};

// "https://" + host (optionally "host:port") + the service's fixed path.
std::string serviceUrl(std::string_view host);

// libcurl write callback: appends the received bytes to the std::string that
// `response` points to.
std::size_t appendResponse(char* data, std::size_t size, std::size_t count, void* response);

// Posts `body` to the service and makes the answer's body (or an error text) the
// shared result. Holds the result mutex from start to end, so exchanges run one at
// a time. Needs curl_global_init to have run.
void runTranslation(const ServiceEndpoint& endpoint, const std::string& body);

}  // namespace glossd
