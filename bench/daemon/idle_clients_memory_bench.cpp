// Resident and virtual memory of the daemon with 1,000 idle clients connected,
// beside the same daemon idle, measured in the same run.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_client.hpp"

using namespace glossd::testing;

namespace {

constexpr int kClients = 1000;
constexpr double kResidentGoalMiB = 32;
constexpr double kVirtualGoalMiB = 256;

struct Memory {
    double residentMiB = 0;
    double virtualMiB = 0;
};

Memory memoryOf(pid_t pid) {
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            memory.residentMiB = std::stod(line.substr(6)) / 1024;
        } else if (line.rfind("VmSize:", 0) == 0) {
            memory.virtualMiB = std::stod(line.substr(7)) / 1024;
        }
    }
    return memory;
}

}  // namespace

int main() {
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
    RelayDaemon glossd(dir, {"127.0.0.1:9", "", {}, static_cast<unsigned long>(kClients + 64)});
    if (!glossd.awaitListening()) {
        std::fprintf(stderr, "glossd did not start: %s\n", glossd.standardError().c_str());
        return 1;
    }
    const int idleThreads = threadCount(glossd.pid());
    const Memory idle = memoryOf(glossd.pid());

    std::vector<UnixClient> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(glossd.socketPath());
    }
    // Every client is served once, so each session thread has run, not just started.
    for (UnixClient& client : clients) {
        client.fetchResult();
    }
    eventually([&] { return threadCount(glossd.pid()) >= idleThreads + kClients; });
    const Memory loaded = memoryOf(glossd.pid());

    const double residentGrowth = loaded.residentMiB - idle.residentMiB;
    const double virtualGrowth = loaded.virtualMiB - idle.virtualMiB;
    std::printf("memory with %d idle clients (MiB)\n", kClients);
    std::printf("%10s %10s %12s %10s %8s %14s\n", "", "idle", "1000 clients", "growth", "goal",
                "growth/goal");
    std::printf("%10s %10.1f %12.1f %10.1f %8.0f %14.2f\n", "resident", idle.residentMiB,
                loaded.residentMiB, residentGrowth, kResidentGoalMiB, residentGrowth / kResidentGoalMiB);
    std::printf("%10s %10.1f %12.1f %10.1f %8.0f %14.2f\n", "virtual", idle.virtualMiB,
                loaded.virtualMiB, virtualGrowth, kVirtualGoalMiB, virtualGrowth / kVirtualGoalMiB);
    std::printf("per client: %.1f KiB resident, %.1f KiB virtual\n", residentGrowth * 1024 / kClients,
                virtualGrowth * 1024 / kClients);
    return 0;
}
