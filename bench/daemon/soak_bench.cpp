// A soak: many clients at once mixing request lines, "RESULT" and "RESET" against
// one daemon and the local HTTPS stand-in service, for a bounded time. Prints the
// daemon's resident memory, descriptors and threads sampled over the run and the
// longest "RESULT" wait, and checks every reply: each must be the placeholder, an
// error text, or exactly the service's answer to a body some client sent. Exits 1
// if any reply was torn or wrong, any reply did not come, or the daemon kept
// descriptors or threads once the clients had gone.
//
//   soak_bench [--seconds N] [--clients N] [--daemon PATH]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_under_test.hpp"
#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/translation_service.hpp"
#include "support/unix_client.hpp"
#include "support/waiting.hpp"

using namespace glossd::testing;
using glossd::bench::answerTo;
using glossd::bench::DaemonUnderTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPlaceholder = "[\" \"]";
constexpr std::string_view kFailedTexts[] = {"Request to VU-Rovezad Oriduvoziv uzavuz is faild!",
                                             "Failed to initialize libcurl"};
constexpr auto kReplyPatience = std::chrono::seconds(30);
constexpr auto kMaxThink = std::chrono::milliseconds(200);

struct Options {
    int seconds = 90;
    int clients = 200;
    std::string daemon = glossd::bench::defaultDaemonBinary();
};

// The body of client `client`'s request number `n`: sizes vary, and every 25th
// is large enough that its answer leaves in many sends.
std::string bodyOf(int client, int n) {
    const std::size_t pad = n % 25 == 24 ? 60000 : static_cast<std::size_t>((client * 131 + n * 17) % 2000);
    return "{\"c\":" + std::to_string(client) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
           std::string(pad, 'p') + "\"}";
}

struct Totals {
    std::atomic<long> requests{0};
    std::atomic<long> results{0};
    std::atomic<long> resets{0};
    std::atomic<long> placeholders{0};  // RESULT replies holding the placeholder
    std::atomic<long> answers{0};       // RESULT replies holding a service answer
    std::atomic<long> failedTexts{0};   // RESULT replies holding an error text
    std::atomic<long> wrong{0};         // torn, mixed or unknown replies
    std::atomic<long> missing{0};       // no reply, or the daemon closed the connection
    std::atomic<long> longestWaitMicros{0};
};

class Soak {
public:
    explicit Soak(int clients) : sent_(static_cast<std::size_t>(clients)) {}

    Totals totals;

    // Counts one RESULT reply; returns the start of it if it is torn or wrong.
    std::optional<std::string> check(const std::string& reply) {
        if (reply == kPlaceholder) {
            ++totals.placeholders;
            return std::nullopt;
        }
        for (std::string_view text : kFailedTexts) {
            if (reply == text) {
                ++totals.failedTexts;
                return std::nullopt;
            }
        }
        int client = -1, n = -1;
        if (std::sscanf(reply.c_str(), "[\"translated: {\\\"c\\\":%d,\\\"n\\\":%d,", &client, &n) == 2 &&
            client >= 0 && static_cast<std::size_t>(client) < sent_.size() && n >= 0 &&
            n < sent_[static_cast<std::size_t>(client)].load() && reply == answerTo(bodyOf(client, n))) {
            ++totals.answers;
            return std::nullopt;
        }
        return reply.substr(0, 120);
    }

    void runClient(int id, const std::string& socketPath, Clock::time_point until) {
        std::mt19937 random(static_cast<unsigned>(id) * 7919u + 1);
        std::optional<UnixClient> client;
        try {
            client.emplace(socketPath);
        } catch (const std::exception& error) {
            report("client " + std::to_string(id) + " could not connect: " + error.what());
            ++totals.missing;
            return;
        }
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % (kMaxThink.count() + 1)));
            const unsigned roll = random() % 100;
            if (roll < 5) {
                const int n = sent_[static_cast<std::size_t>(id)].load();
                // Counted before it leaves, so an answer is never seen before its body.
                ++sent_[static_cast<std::size_t>(id)];
                ++totals.requests;
                if (!client->send(bodyOf(id, n) + "\n")) {
                    break;
                }
            } else if (roll < 10) {
                ++totals.resets;
                if (!client->send("RESET\n")) {
                    break;
                }
            } else {
                ++totals.results;
                const auto start = Clock::now();
                if (!client->send("RESULT\n")) {
                    break;
                }
                const std::optional<std::string> reply = client->receiveLine(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kReplyPatience));
                const long waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
                long longest = totals.longestWaitMicros.load();
                while (waited > longest && !totals.longestWaitMicros.compare_exchange_weak(longest, waited)) {
                }
                if (!reply) {
                    ++totals.missing;
                    report("client " + std::to_string(id) + ": no RESULT reply");
                    return;
                }
                if (const auto wrong = check(*reply)) {
                    ++totals.wrong;
                    report("client " + std::to_string(id) + ": wrong reply: " + *wrong);
                }
            }
        }
        if (Clock::now() < until) {
            ++totals.missing;
            report("client " + std::to_string(id) + ": the daemon closed the connection");
        }
    }

private:
    void report(const std::string& line) const {
        std::lock_guard lock(reportMutex_);
        std::fprintf(stderr, "soak: %s\n", line.c_str());
    }

    std::vector<std::atomic<int>> sent_;
    mutable std::mutex reportMutex_;
};

struct Sample {
    double residentMiB = 0;
    int descriptors = 0;
    int threads = 0;
};

Sample sampleOf(pid_t pid) {
    Sample sample;
    const glossd::bench::ProcessStatus status = glossd::bench::statusOf(pid);
    sample.residentMiB = status.residentMiB;
    sample.threads = status.threads;
    sample.descriptors = descriptorCount(pid);
    return sample;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--seconds") {
            options.seconds = std::atoi(argv[i + 1]);
        } else if (name == "--clients") {
            options.clients = std::atoi(argv[i + 1]);
        } else if (name == "--daemon") {
            options.daemon = argv[i + 1];
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.seconds > 0 && options.clients > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: soak_bench [--seconds N] [--clients N] [--daemon PATH]\n", stderr);
        return 2;
    }
    TempDir dir;
    TestCa ca(dir);
    TranslationService service(dir, ca);
    DaemonUnderTest glossd(dir, "soak", options.daemon, service.host(), ca.caFile);
    if (!glossd.awaitListening()) {
        std::fprintf(stderr, "glossd did not start: %s\n", glossd.standardError().c_str());
        return 1;
    }
    const Sample started = sampleOf(glossd.pid());
    {
        // One exchange first, so that whatever the daemon keeps between requests (a
        // connection to the service) is part of the idle figures.
        UnixClient warmUp(glossd.socketPath());
        warmUp.send("{\"warm\":\"up\"}\n");
        if (!eventually([&] { return warmUp.fetchResult() != std::string(kPlaceholder); })) {
            std::fputs("glossd answered no request\n", stderr);
            return 1;
        }
        warmUp.send("RESET\n");
        warmUp.fetchResult();
    }
    Sample idle;
    eventually([&] {
        idle = sampleOf(glossd.pid());
        return idle.threads <= started.threads;
    });

    Soak soak(options.clients);
    std::printf("soak: %d clients for %d s, each pausing up to %lld ms between a request line (5 %%),\n"
                "RESET (5 %%) and RESULT (90 %%); samples of the daemon\n",
                options.clients, options.seconds, static_cast<long long>(kMaxThink.count()));
    std::printf("%8s %12s %12s %8s %10s %10s %9s %14s\n", "seconds", "resident MiB", "descriptors",
                "threads", "requests", "RESULTs", "RESETs", "longest wait");
    auto printSample = [&](double seconds, const Sample& sample) {
        std::printf("%8.0f %12.1f %12d %8d %10ld %10ld %9ld %11.1f ms\n", seconds, sample.residentMiB,
                    sample.descriptors, sample.threads, soak.totals.requests.load(), soak.totals.results.load(),
                    soak.totals.resets.load(), static_cast<double>(soak.totals.longestWaitMicros.load()) / 1000);
        std::fflush(stdout);
    };
    printSample(0, idle);

    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> clients;
    for (int id = 0; id < options.clients; ++id) {
        clients.emplace_back([&, id] { soak.runClient(id, glossd.socketPath(), until); });
    }
    const auto every = std::chrono::seconds(std::max(5, options.seconds / 12));
    Sample peak = idle;
    for (auto next = start + every; next <= until; next += every) {
        std::this_thread::sleep_until(next);
        const Sample sample = sampleOf(glossd.pid());
        peak.residentMiB = std::max(peak.residentMiB, sample.residentMiB);
        peak.descriptors = std::max(peak.descriptors, sample.descriptors);
        peak.threads = std::max(peak.threads, sample.threads);
        printSample(std::chrono::duration<double>(Clock::now() - start).count(), sample);
    }
    for (std::thread& client : clients) {
        client.join();
    }

    // Once every client has gone and the last request has ended, the daemon must be
    // back to its idle descriptors and threads.
    Sample after;
    const bool settled = eventually(
        [&] {
            after = sampleOf(glossd.pid());
            return after.descriptors <= idle.descriptors && after.threads <= idle.threads;
        },
        std::chrono::seconds(20));
    std::printf("after the clients left: %.1f MiB resident, %d descriptors, %d threads (idle: %.1f, %d, %d)\n",
                after.residentMiB, after.descriptors, after.threads, idle.residentMiB, idle.descriptors,
                idle.threads);
    std::printf("peak: %.1f MiB resident, %d descriptors, %d threads\n", peak.residentMiB, peak.descriptors,
                peak.threads);
    std::printf("replies: %ld answers, %ld placeholders, %ld error texts, %ld torn or wrong, %ld missing\n",
                soak.totals.answers.load(), soak.totals.placeholders.load(),
                soak.totals.failedTexts.load(), soak.totals.wrong.load(), soak.totals.missing.load());
    std::printf("longest RESULT wait: %.1f ms\n", static_cast<double>(soak.totals.longestWaitMicros.load()) / 1000);

    const bool passed = soak.totals.wrong == 0 && soak.totals.missing == 0 && settled;
    std::printf("soak %s: %s\n", passed ? "PASSED" : "FAILED",
                passed ? "no reply torn or wrong, every reply came, nothing kept after the clients left"
                       : "see the lines above and on standard error");
    return passed ? 0 : 1;
}
