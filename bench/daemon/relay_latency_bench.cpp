// The latency of one relayed request against the local HTTPS stand-in service,
// beside the curl command-line tool making the same POST in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon_under_test.hpp"
#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/translation_service.hpp"
#include "support/unix_client.hpp"

using namespace glossd::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Number of timed pairs; with 30 samples the median taken below is the sorted value at index 15.
constexpr int kSamples = 30;

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Takes the vector by value so sorting leaves the caller's copy in run order; for an even count it
// returns the upper of the two middle values, e.g. 30 values give index 15.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each sample number gives a distinct body, e.g. 3 gives {"text":"sample 3"} and the warm-up's -1
// gives "sample -1".
std::string bodyNumber(int i) { return "{\"text\":\"sample " + std::to_string(i) + "\"}"; }

// Send the request line, then ask for the result until the new answer is there.
double relayedRequest(UnixClient& client, int i) {
    const std::string body = bodyNumber(i);
    // The service's answer to that body: the body with its quotes escaped, wrapped in
    // ["translated: and "]. Because every sample's body differs, the answer left over from the
    // previous sample cannot match.
    const std::string expected = "[\"translated: " + std::string("{\\\"text\\\":\\\"sample ") +
                                 std::to_string(i) + "\\\"}\"]";
    const auto start = Clock::now();
    client.send(body + "\n");
    // This loop has no timeout, so the time covers the send, the relay's call to the service and
    // every RESULT poll until the new answer shows up.
    while (client.fetchResult() != expected) {
    }
    return milliseconds(Clock::now() - start);
}

double curlRequest(const TranslationService& service, const TestCa& ca, int i) {
    const std::string url = "https://" + service.host() + "/e2/translate/v1";
    const auto start = Clock::now();
    const glossd::bench::CurlToolOutcome outcome = glossd::bench::runCurlTool(url, ca.caFile, bodyNumber(i));
    const double elapsed = milliseconds(Clock::now() - start);
    // Any curl failure ends the whole run with status 1, so a failed call never enters the
    // medians.
    if (outcome == glossd::bench::CurlToolOutcome::notStarted) {
        std::perror("curl");
        std::exit(1);
    }
    if (outcome == glossd::bench::CurlToolOutcome::failed) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main() {
    TempDir dir;
    TestCa ca(dir);
    TranslationService service(dir, ca);
    RelayDaemon glossd(dir, {service.host(), ca.caFile, {}, std::nullopt});
    if (!glossd.awaitListening()) {
        std::fprintf(stderr, "glossd did not start: %s\n", glossd.standardError().c_str());
        return 1;
    }
    UnixClient client(glossd.socketPath());
    // These times are discarded, and -1 gives bodies that no timed sample reuses.
    relayedRequest(client, -1);  // warm up both paths once
    curlRequest(service, ca, -1);

    std::vector<double> relayed, direct;
    // Relayed and curl requests alternate within each iteration, so drift over the run affects
    // both series alike.
    for (int i = 0; i < kSamples; ++i) {
        relayed.push_back(relayedRequest(client, i));
        direct.push_back(curlRequest(service, ca, i));
    }
    std::printf("latency of one request to the local HTTPS service (median of %d, ms)\n", kSamples);
    std::printf("%14s %14s %8s\n", "glossd", "curl tool", "ratio");
    // A ratio above 1 means the relayed path was slower; it is the ratio of the two medians, not
    // the median of per-pair ratios.
    std::printf("%14.2f %14.2f %8.2f\n", median(relayed), median(direct), median(relayed) / median(direct));
    return 0;
}
