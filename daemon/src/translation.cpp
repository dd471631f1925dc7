// The exchanges with the translation service: libcurl's set-up, the share handle
// through which requests keep one connection, and one HTTPS POST per request.
#include "translation.hpp"

#include <curl/curl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "log.hpp"
#include "openssl_setup.hpp"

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

// Each request's limit, for connecting and for the whole exchange alike.
constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(5);
using Clock = std::chrono::steady_clock;

// A kept connection can die without a word: a home router that forgets its NAT
// entry drops the connection's packets from then on. The kernel gives up on a
// kept connection once data it sent goes unacknowledged this long (the service's
// kernel acknowledges a request at once, however long the answer takes), and on
// an idle one after its keepalive probes go unanswered: the first probe after
// kKeepaliveIdleSeconds of silence, then one every kKeepaliveIntervalSeconds.
// Probes also keep a router's NAT entry fresh.
constexpr unsigned kUnacknowledgedLimitMs = 2000;
constexpr long kKeepaliveIdleSeconds = 15;
constexpr long kKeepaliveIntervalSeconds = 5;
// New connections resolve the service's name afresh (requests share their
// connection, so resolving is rare): a service that moves is found at once.
constexpr long kDnsCacheSeconds = 0;

// The share handle: one per process, made at start-up and never cleaned up. Its
// DNS and connection caches outlive each request's easy handle, so a run of
// requests keeps one connection, and so one TLS handshake, for as long as the
// service keeps it open. Exchanges never overlap (the result mutex serialises
// them), but libcurl still asks for locks, one per kind of data.
//
// TLS sessions are not kept for resuming on a new connection: libcurl's session
// cache, when an allocation fails while it stores a session, frees a pointer it
// never allocated. A new connection, which is rare, costs a full handshake instead.
CURLSH* share = nullptr;
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

// Where appendResponse puts an answer, and how much of it we are willing to keep.
struct ResponseBuffer {
    std::string bytes;
    std::size_t limit;
};

// libcurl write callback: appends the received bytes to the ResponseBuffer that
// `response` points to, or stops the transfer once the answer would pass its limit.
std::size_t appendResponse(char* data, std::size_t size, std::size_t count, void* response) {
    auto& buffer = *static_cast<ResponseBuffer*>(response);
    const std::size_t bytes = size * count;
    if (bytes > buffer.limit - buffer.bytes.size()) {
        return 0;  // too large to keep: the exchange fails now, not when memory runs out
    }
    try {
        // Grow by doubling, but never past the limit: an answer at the limit takes
        // no more memory than the limit.
        const std::size_t needed = buffer.bytes.size() + bytes;
        if (needed > buffer.bytes.capacity()) {
            const std::size_t doubled = 2 * buffer.bytes.capacity();
            buffer.bytes.reserve(needed > doubled ? needed : (doubled < buffer.limit ? doubled : buffer.limit));
        }
        buffer.bytes.append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // an answer we cannot hold fails the exchange instead of the process
    }
    return bytes;
}

// Puts the limit on unacknowledged data on the connection `curl` has just used,
// now kept for the next request. Only kept connections get it: on a new one, it
// would also cut short a handshake that needs a retransmission within the 5 s.
[[gnu::noinline]] void limitUnacknowledgedData(CURL* curl) {
#ifdef TCP_USER_TIMEOUT
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        // Best effort: without it, a dead connection costs the request it fails.
        const unsigned limit = kUnacknowledgedLimitMs;
        ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
    }
#else
    static_cast<void>(curl);
#endif
}

// Failures that mean the connection broke under the exchange, rather than that the
// service answered badly or the time ran out.
bool connectionBroke(CURLcode code) {
    switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

void setLimit(CURL* curl, std::chrono::milliseconds limit) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

// Whether the last transfer on `curl` went over a connection kept from before.
bool reusedConnection(CURL* curl) {
    long newConnections = 1;
    return curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK && newConnections == 0;
}

// The same request once more, on a new connection, in what is left of the time
// that began at `start`. Out of line, as request threads have small stacks: the
// exchange's own frame stays small while libcurl runs the first attempt.
[[gnu::noinline]] CURLcode performOnFreshConnection(CURL* curl, Clock::time_point start, ResponseBuffer& response) {
    const auto left = kLimit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (left <= std::chrono::milliseconds(0)) {
        return CURLE_OPERATION_TIMEDOUT;
    }
    response.bytes.clear();
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    setLimit(curl, left);
    return curl_easy_perform(curl);
}

// Everything but the time limits, for one request. Kept out of line, so that the
// temporaries of its many calls are gone before the exchange runs on the request
// thread's small stack.
[[gnu::noinline]] void setOptions(CURL* curl, const DaemonSettings& settings, const std::string& body,
                                  curl_slist* headers, ResponseBuffer& response) {
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    // Timeouts must not use SIGALRM: signals from a request thread would reach
    // whichever thread the kernel picks.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name lookup still running when the limit passes is left to finish on its
    // own thread, which then frees what it holds, instead of being waited for
    // here, with the result mutex held.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
    // We read no environment: an "https_proxy" meant for other programs must not
    // redirect our requests.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // see the share handle
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleSeconds);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
#if LIBCURL_VERSION_NUM >= 0x075000
    // However busy, a connection is given up after this long, so that a service
    // that moves to another address is followed there.
    curl_easy_setopt(curl, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(settings.connectionLifetime.count()));
#endif
    curl_easy_setopt(curl, CURLOPT_URL, settings.endpoint.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // No POSTFIELDSIZE: the body ends at its first zero byte, as clients expect.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    // An answer announced as too large fails before its body is read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (!settings.endpoint.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.endpoint.caFile.c_str());
    }
}

// One HTTPS POST; returns the answer's body or the error text that replaces it.
// A kept connection that turns out dead is given up and the request is sent once
// more on a new connection, within what is left of the same limits.
std::string exchange(const DaemonSettings& settings, const std::string& body) {
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return std::string(kInitFailedText);
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) {
        // Posting without the content type would be a different request; fail it.
        return std::string(kRequestFailedText);
    }
    ResponseBuffer response{{}, settings.maxAnswerBytes};
    CURL* curl = handle.get();
    setOptions(curl, settings, body, headers.get(), response);
    const Clock::time_point start = Clock::now();
    setLimit(curl, kLimit);
    CURLcode code = curl_easy_perform(curl);
    if (connectionBroke(code) && reusedConnection(curl)) {
        code = performOnFreshConnection(curl, start, response);
    }
    if (code != CURLE_OK) {
        return std::string(kRequestFailedText);
    }
    limitUnacknowledgedData(curl);
    return std::move(response.bytes);
}

}  // namespace

bool setUpTranslations() {
#ifdef GLOSSD_OPENSSL_SETUP
    if (!loadOpensslConfiguration()) {
        writeStderrLine({"TLS set-up failed"});
        return false;
    }
#endif
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        writeStderrLine({"curl_global_init failed"});
        return false;
    }
#ifdef GLOSSD_OPENSSL_SETUP
    if (!setUpOpenssl()) {
        writeStderrLine({"TLS set-up failed"});
        return false;
    }
#endif
    share = curl_share_init();
    if (share == nullptr || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        writeStderrLine({"curl_share_init failed"});
        return false;
    }
    return true;
}

std::string serviceUrl(std::string_view host) {
    std::string url = "https://";
    url += host;
    url += "/e2/translate/v1";
    return url;
}

void runTranslation(Daemon& daemon, const std::string& body) {
    // Should memory run out, std::bad_alloc ends this request thread alone (with a
    // line on standard error) and the result stays as it was.
    daemon.result.withLock(
        [&](std::string& result) { SharedResult::replace(result, exchange(daemon.settings, body)); });
}

}  // namespace glossd
