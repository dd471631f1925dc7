// One translation request over a simulated home line: a delay line adds 20 ms in
// each direction between the clients and the local HTTPS stand-in service. Printed
// side by side from one run:
//
//   glossd's first request after it starts, and its warm requests;
//   a libcurl client that keeps its connection (the floor: one round trip);
//   a libcurl client that makes a new handle, so a full TCP and TLS handshake, per
//     request (what every request cost before the daemon kept its connection);
//   the curl tool, one process per request.
//
// and glossd's request after a service that closes idle connections has closed its
// kept one: a new connection and a full handshake.
//
//   home_line_latency_bench [--baseline-daemon PATH]
//
// With --baseline-daemon another build of glossd-configurable (say, of an older
// commit) is measured beside this tree's, in the same rounds.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_under_test.hpp"
#include "delay_line.hpp"
#include "support/temp_dir.hpp"
#include "support/translation_service.hpp"
#include "support/unix_client.hpp"

using namespace glossd::testing;
using glossd::bench::answerTo;
using glossd::bench::DaemonUnderTest;
using glossd::bench::DelayLine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kOneWay = std::chrono::milliseconds(20);
constexpr int kRounds = 15;
constexpr int kFirstRequests = 5;
// A second service closes connections idle this long, to time the reconnection.
constexpr double kIdleTimeoutSeconds = 0.3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "home_line_latency_bench: %s\n", what.c_str());
    std::exit(1);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every request carries a body of its own, so a stale answer is never taken for it.
int nextSample = 0;
std::string nextBody() { return "{\"text\":\"sample " + std::to_string(nextSample++) + "\"}"; }

struct Figures {
    explicit Figures(std::string label) : name(std::move(label)) {}

    std::string name;
    std::vector<double> milliseconds;
    long connections = 0;
    long fullHandshakes = 0;

    double median() const {
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double fastest() const { return *std::min_element(milliseconds.begin(), milliseconds.end()); }
};

// Times one request and counts the TCP connections it opened on the line and the
// full TLS handshakes (not resuming a session) the service made for it.
void measure(Figures& figures, const DelayLine& line, const TranslationService& service,
             const std::function<void()>& request) {
    const long connectionsBefore = line.connections();
    const int handshakesBefore = service.stats().fullHandshakes;
    const auto start = Clock::now();
    request();
    figures.milliseconds.push_back(millisecondsSince(start));
    figures.connections += line.connections() - connectionsBefore;
    figures.fullHandshakes += service.stats().fullHandshakes - handshakesBefore;
}

// A request line to glossd, then "RESULT" until the answer to it is there.
void relayedRequest(UnixClient& client) {
    const std::string body = nextBody();
    const std::string expected = answerTo(body);
    if (!client.send(body + "\n")) {
        fail("glossd closed the connection");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::optional<std::string> result = client.fetchResult();
        if (!result) {
            fail("no RESULT reply from glossd");
        }
        if (*result == expected) {
            return;
        }
        if (Clock::now() > deadline) {
            fail("glossd's result stayed \"" + *result + "\"");
        }
    }
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same POST as glossd makes, from this process.
class CurlClient {
public:
    CurlClient(std::string url, std::string caFile, bool keepConnection)
        : url_(std::move(url)), caFile_(std::move(caFile)), keepConnection_(keepConnection),
          headers_(curl_slist_append(nullptr, "Content-Type: application/json")) {}
    ~CurlClient() { curl_slist_free_all(headers_); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    void post() {
        if (!keepConnection_ || !handle_) {
            handle_.reset(curl_easy_init());
        }
        const std::string body = nextBody();
        std::string answer;
        CURL* curl = handle_.get();
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "AI/1.0");
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK || answer != answerTo(body)) {
            fail(std::string("libcurl client: ") + curl_easy_strerror(code));
        }
    }

private:
    struct EasyCleanup {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::string url_;
    std::string caFile_;
    bool keepConnection_;
    curl_slist* headers_;
    std::unique_ptr<CURL, EasyCleanup> handle_;
};

void curlTool(const std::string& url, const std::string& caFile) {
    switch (glossd::bench::runCurlTool(url, caFile, nextBody())) {
    case glossd::bench::CurlToolOutcome::succeeded:
        return;
    case glossd::bench::CurlToolOutcome::notStarted:
        fail("cannot start curl");
    case glossd::bench::CurlToolOutcome::failed:
        fail("curl failed");
    }
}

// A glossd build under measurement: its first requests (each from a fresh start)
// and then its warm ones on one daemon kept running.
struct Relay {
    Relay(std::string label, std::string binary, const std::string& host, const std::string& caFile)
        : label(std::move(label)), binary(std::move(binary)), host(host), caFile(caFile),
          first{this->label + ", first request after start"}, warm{this->label + ", warm request"} {}

    std::unique_ptr<DaemonUnderTest> start(const TempDir& dir, const std::string& name) const {
        auto daemon = std::make_unique<DaemonUnderTest>(dir, name, binary, host, caFile);
        if (!daemon->awaitListening()) {
            fail(label + " did not start: " + daemon->standardError());
        }
        return daemon;
    }

    std::string label;
    std::string binary;
    std::string host;
    std::string caFile;
    Figures first;
    Figures warm;
    std::unique_ptr<DaemonUnderTest> running;
    std::unique_ptr<UnixClient> client;
};

void printRow(const Figures& figures) {
    const auto perRequest = [&](long count) {
        return static_cast<double>(count) / static_cast<double>(figures.milliseconds.size());
    };
    std::printf("%-48s %9.1f %9.1f %12.2f %11.2f\n", figures.name.c_str(), figures.median(), figures.fastest(),
                perRequest(figures.connections), perRequest(figures.fullHandshakes));
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> baselineBinary;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--baseline-daemon" && i + 1 < argc) {
            baselineBinary = argv[++i];
        } else {
            std::fputs("usage: home_line_latency_bench [--baseline-daemon PATH]\n", stderr);
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_ALL);

    TempDir dir;
    TestCa ca(dir);
    TranslationService service(dir, ca);
    DelayLine line(service.port(), kOneWay);
    const std::string host = "127.0.0.1:" + std::to_string(line.port());
    const std::string url = "https://" + host + "/e2/translate/v1";

    std::vector<std::unique_ptr<Relay>> relays;
    relays.push_back(std::make_unique<Relay>("glossd", glossd::bench::defaultDaemonBinary(), host, ca.caFile));
    if (baselineBinary) {
        relays.push_back(std::make_unique<Relay>("baseline glossd", *baselineBinary, host, ca.caFile));
    }

    // First requests: each on a daemon just started, the builds taking turns.
    for (int i = 0; i < kFirstRequests; ++i) {
        for (std::size_t r = 0; r < relays.size(); ++r) {
            Relay& relay = *relays[r];
            relay.client.reset();
            relay.running.reset();
            relay.running = relay.start(dir, "relay" + std::to_string(r) + "-" + std::to_string(i));
            relay.client = std::make_unique<UnixClient>(relay.running->socketPath());
            measure(relay.first, line, service, [&] { relayedRequest(*relay.client); });
        }
    }

    Figures floor{"libcurl, kept connection (the floor)"};
    Figures fresh{"libcurl, new handle per request"};
    Figures tool{"curl tool, one process per request"};
    CurlClient keeping(url, ca.caFile, true);
    CurlClient renewing(url, ca.caFile, false);
    keeping.post();  // its connection is open before the rounds start

    // Against a service that drops idle connections: each request after a pause
    // finds its kept connection closed.
    TempDir droppingDir;  // its own request record and counts
    TranslationService dropping(droppingDir, ca, ServiceBehaviour().withIdleTimeout(kIdleTimeoutSeconds));
    DelayLine droppingLine(dropping.port(), kOneWay);
    Relay reconnecting("glossd", glossd::bench::defaultDaemonBinary(),
                       "127.0.0.1:" + std::to_string(droppingLine.port()), ca.caFile);
    Figures afterDrop{"glossd, after the service closed the connection"};
    reconnecting.running = reconnecting.start(dir, "reconnecting");
    reconnecting.client = std::make_unique<UnixClient>(reconnecting.running->socketPath());
    relayedRequest(*reconnecting.client);

    for (int round = 0; round < kRounds; ++round) {
        if (round < kFirstRequests) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kIdleTimeoutSeconds * 2));
            measure(afterDrop, droppingLine, dropping, [&] { relayedRequest(*reconnecting.client); });
        }
        for (auto& relay : relays) {
            measure(relay->warm, line, service, [&] { relayedRequest(*relay->client); });
        }
        measure(floor, line, service, [&] { keeping.post(); });
        measure(fresh, line, service, [&] { renewing.post(); });
        measure(tool, line, service, [&] { curlTool(url, ca.caFile); });
    }

    std::printf("one request over a simulated home line, %lld ms each way (%d first requests, %d rounds)\n",
                static_cast<long long>(kOneWay.count()), kFirstRequests, kRounds);
    std::printf("%-48s %9s %9s %12s %11s\n", "", "median ms", "best ms", "connections", "full TLS");
    std::printf("%-48s %9s %9s %12s %11s\n", "", "", "", "per request", "handshakes");
    for (const auto& relay : relays) {
        printRow(relay->first);
        printRow(relay->warm);
    }
    printRow(afterDrop);
    printRow(floor);
    printRow(fresh);
    printRow(tool);
    const double warm = relays.front()->warm.median();
    std::printf("glossd warm / floor:                        %5.2f (goal <= 1.2)\n", warm / floor.median());
    std::printf("glossd warm / new handle per request:       %5.2f (goal <= 0.4)\n", warm / fresh.median());
    if (baselineBinary) {
        std::printf("glossd warm / baseline glossd warm:         %5.2f (goal <= 0.4)\n",
                    warm / relays.back()->warm.median());
    }
    return 0;
}
