#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace glossd::bench {

// A build of the configurable daemon, by default this tree's own, on a socket of
// its own in `dir`. Benchmarks take another build's path so that an older daemon
// can be measured beside the current one in the same run.
class DaemonUnderTest {
public:
    // `launcher` comes before the binary on the command line, e.g. an emulator
    // running a build for another CPU.
    DaemonUnderTest(const testing::TempDir& dir, const std::string& name, const std::string& binary,
                    const std::string& serviceHost, const std::string& caFile,
                    const std::vector<std::string>& launcher = {});

    const std::string& socketPath() const { return socketPath_; }
    pid_t pid() const { return process_.pid(); }
    // False if the daemon ended instead of listening.
    bool awaitListening();
    std::string standardError() const { return testing::readFile(stderrFile_); }

private:
    std::string socketPath_;
    std::string stderrFile_;
    testing::ChildProcess process_;
};

// This tree's configurable daemon.
std::string defaultDaemonBinary();

// What the stand-in service answers to `body`.
std::string answerTo(std::string_view body);

// One request as the curl tool sends it, one process per request: `body` posted to
// `url` as the daemon posts it, the answer thrown away.
enum class CurlToolOutcome { succeeded, notStarted, failed };
CurlToolOutcome runCurlTool(const std::string& url, const std::string& caFile, std::string body);

// What /proc/PID/status tells of a process (zero for what it does not say).
struct ProcessStatus {
    double residentMiB = 0;  // VmRSS
    double virtualMiB = 0;   // VmSize
    int threads = 0;
};
ProcessStatus statusOf(pid_t pid);

}  // namespace glossd::bench
