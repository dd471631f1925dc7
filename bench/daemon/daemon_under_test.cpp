#include "daemon_under_test.hpp"

#include <fstream>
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
    ProcessStatus status;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            status.residentMiB = std::stod(line.substr(6)) / 1024;
        } else if (line.rfind("VmSize:", 0) == 0) {
            status.virtualMiB = std::stod(line.substr(7)) / 1024;
        } else if (line.rfind("Threads:", 0) == 0) {
            status.threads = std::stoi(line.substr(8));
        }
    }
    return status;
}

}  // namespace glossd::bench
