// Resident and virtual memory of the daemon with 1,000 idle clients connected,
// beside the same daemon idle, and beside a process with 1,000 bare threads blocked
// in a read (idle_threads), measured in the same run.
//
//   idle_clients_memory_bench [--label NAME] [--daemon PATH] [--threads PATH]
//                             [--launcher "PROGRAM ARG..."]
//
// --daemon measures another build of glossd-configurable and --threads another
// build of idle_threads; --launcher runs both through another program: builds for
// another CPU under its user-mode emulator (see idle_clients_per_arch). The
// emulator's own memory per thread is then part of both growths, so the daemon's
// cost per client beyond a bare thread is what to compare between CPUs.
#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_under_test.hpp"
#include "support/child_process.hpp"
#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_client.hpp"
#include "support/waiting.hpp"

using namespace glossd::testing;
using glossd::bench::DaemonUnderTest;
using Memory = glossd::bench::ProcessStatus;
using glossd::bench::statusOf;

namespace {

constexpr int kClients = 1000;
constexpr double kResidentGoalMiB = 32;
constexpr double kVirtualGoalMiB = 256;
constexpr int kClientStackBytes = 64 * 1024;  // what the daemon asks for its client threads

struct Options {
    std::string label = "this machine";
    std::string daemon = glossd::bench::defaultDaemonBinary();
    std::string threads = GLOSSD_BENCH_IDLE_THREADS;
    std::vector<std::string> launcher;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--label") {
            options.label = argv[i + 1];
        } else if (name == "--daemon") {
            options.daemon = argv[i + 1];
        } else if (name == "--threads") {
            options.threads = argv[i + 1];
        } else if (name == "--launcher") {
            std::istringstream words(argv[i + 1]);
            for (std::string word; words >> word;) {
                options.launcher.push_back(word);
            }
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

// Memory of idle_threads holding `count` blocked threads.
std::optional<Memory> bareThreads(const TempDir& dir, const Options& options, int count) {
    std::vector<std::string> argv = options.launcher;
    argv.insert(argv.end(), {options.threads, std::to_string(count), std::to_string(kClientStackBytes)});
    ChildOptions output;
    output.stdoutFile = dir.file("threads" + std::to_string(count) + ".out");
    output.stderrFile = dir.file("threads" + std::to_string(count) + ".err");
    ChildProcess process(argv, output);
    if (!eventually([&] { return readFile(output.stdoutFile) == "ready\n" || !process.running(); }) ||
        !process.running()) {
        std::fprintf(stderr, "idle_threads %d failed: %s\n", count, readFile(output.stderrFile).c_str());
        return std::nullopt;
    }
    return statusOf(process.pid());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: idle_clients_memory_bench [--label NAME] [--daemon PATH] [--threads PATH] "
                   "[--launcher \"PROGRAM ARG...\"]\n",
                   stderr);
        return 2;
    }
    // The daemon inherits this limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < kClients + 64) {
        std::fprintf(stderr, "need %d descriptors, the hard limit is %llu\n", kClients + 64,
                     static_cast<unsigned long long>(files.rlim_max));
        return 1;
    }
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    TempDir dir;
    DaemonUnderTest glossd(dir, "idle", options.daemon, "127.0.0.1:9", "", options.launcher);
    if (!glossd.awaitListening()) {
        std::fprintf(stderr, "%s: glossd did not start: %s\n", options.label.c_str(), glossd.standardError().c_str());
        return 1;
    }
    const int idleThreads = threadCount(glossd.pid());
    const Memory idle = statusOf(glossd.pid());

    std::vector<UnixClient> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(glossd.socketPath());
        // Every client is served once, so each session thread has run, not just started.
        if (!clients.back().fetchResult()) {
            std::fprintf(stderr, "%s: client %d was not served: %s\n", options.label.c_str(), i + 1,
                         glossd.standardError().c_str());
            return 1;
        }
    }
    eventually([&] { return threadCount(glossd.pid()) >= idleThreads + kClients; });
    const Memory loaded = statusOf(glossd.pid());

    const double residentGrowth = loaded.residentMiB - idle.residentMiB;
    const double virtualGrowth = loaded.virtualMiB - idle.virtualMiB;
    std::printf("memory with %d idle clients (MiB), %s\n", kClients, options.label.c_str());
    std::printf("%10s %10s %12s %10s %8s %14s\n", "", "idle", "1000 clients", "growth", "goal",
                "growth/goal");
    std::printf("%10s %10.1f %12.1f %10.1f %8.0f %14.2f\n", "resident", idle.residentMiB,
                loaded.residentMiB, residentGrowth, kResidentGoalMiB, residentGrowth / kResidentGoalMiB);
    std::printf("%10s %10.1f %12.1f %10.1f %8.0f %14.2f\n", "virtual", idle.virtualMiB,
                loaded.virtualMiB, virtualGrowth, kVirtualGoalMiB, virtualGrowth / kVirtualGoalMiB);
    std::printf("per client: %.1f KiB resident, %.1f KiB virtual\n", residentGrowth * 1024 / kClients,
                virtualGrowth * 1024 / kClients);

    const std::optional<Memory> noThreads = bareThreads(dir, options, 0);
    const std::optional<Memory> manyThreads = noThreads ? bareThreads(dir, options, kClients) : std::nullopt;
    if (!manyThreads) {
        return 1;
    }
    const double threadResident = (manyThreads->residentMiB - noThreads->residentMiB) * 1024 / kClients;
    const double threadVirtual = (manyThreads->virtualMiB - noThreads->virtualMiB) * 1024 / kClients;
    std::printf("per bare blocked thread: %.1f KiB resident, %.1f KiB virtual\n", threadResident, threadVirtual);
    std::printf("per client beyond a bare thread: %.1f KiB resident, %.1f KiB virtual\n",
                residentGrowth * 1024 / kClients - threadResident, virtualGrowth * 1024 / kClients - threadVirtual);
    return 0;
}
