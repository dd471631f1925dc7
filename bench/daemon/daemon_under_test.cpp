#include "daemon_under_test.hpp"

#include <vector>

#include "support/relay_daemon.hpp"
#include "support/waiting.hpp"

namespace glossd::bench {
namespace {

std::vector<std::string> arguments(const std::vector<std::string>& launcher, const std::string& binary,
                                   const std::string& socketPath, const std::string& serviceHost,
                                   const std::string& caFile) {
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {binary, socketPath, serviceHost});
    if (!caFile.empty()) {
        argv.push_back(caFile);
    }
    return argv;
}

testing::ChildOptions outputTo(const testing::TempDir& dir, const std::string& name) {
    testing::ChildOptions options;
    options.stdoutFile = dir.file(name + ".out");
    options.stderrFile = dir.file(name + ".err");
    return options;
}

}  // namespace

DaemonUnderTest::DaemonUnderTest(const testing::TempDir& dir, const std::string& name,
                                 const std::string& binary, const std::string& serviceHost,
                                 const std::string& caFile, const std::vector<std::string>& launcher)
    : socketPath_(dir.file(name + ".sock")),
      stderrFile_(outputTo(dir, name).stderrFile),
      process_(arguments(launcher, binary, socketPath_, serviceHost, caFile), outputTo(dir, name)) {}

bool DaemonUnderTest::awaitListening() {
    return testing::eventually([&] { return !process_.running() || testing::isListeningOn(socketPath_); }) &&
           process_.running();
}

std::string defaultDaemonBinary() { return GLOSSD_TEST_DAEMON; }

ProcessStatus statusOf(pid_t pid) {
    const auto orZero = [](long value) { return value < 0 ? 0L : value; };
    ProcessStatus status;
    status.residentMiB = static_cast<double>(orZero(testing::statusField(pid, "VmRSS:"))) / 1024;
    status.virtualMiB = static_cast<double>(orZero(testing::statusField(pid, "VmSize:"))) / 1024;
    status.threads = static_cast<int>(orZero(testing::statusField(pid, "Threads:")));
    return status;
}

}  // namespace glossd::bench
