#include "translation.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "shared_result.hpp"

namespace glossd {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

constexpr long kLimitSeconds = 5;

// One HTTPS POST; returns the answer's body or the error text that replaces it.
std::string exchange(const ServiceEndpoint& endpoint, const std::string& body) {
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return std::string(kInitFailedText);
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) {
        // Posting without the content type would be a different request; fail it.
        return std::string(kRequestFailedText);
    }
    std::string response;
    CURL* curl = handle.get();
    // Timeouts must not use SIGALRM: signals from a request thread would reach
    // whichever thread the kernel picks.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // No POSTFIELDSIZE: the body ends at its first zero byte, as clients expect.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (!endpoint.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint.caFile.c_str());
    }
    if (curl_easy_perform(curl) != CURLE_OK) {
        return std::string(kRequestFailedText);
    }
    return response;
}

}  // namespace

SharedResult& sharedResult() {
    static SharedResult result;
    return result;
}

std::string serviceUrl(std::string_view host) {
    std::string url = "https://";
    url += host;
    url += "/e2/translate/v1";
    return url;
}

std::size_t appendResponse(char* data, std::size_t size, std::size_t count, void* response) {
    const std::size_t bytes = size * count;
    try {
        static_cast<std::string*>(response)->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // an answer we cannot hold fails the exchange instead of the process
    }
    return bytes;
}

void runTranslation(const ServiceEndpoint& endpoint, const std::string& body) {
    sharedResult().withLock([&](std::string& result) { result = exchange(endpoint, body); });
}

}  // namespace glossd
