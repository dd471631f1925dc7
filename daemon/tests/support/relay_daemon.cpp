/*
 * Starts the daemon under test as a ChildProcess, with its socket in the test's directory and its
 * output in files, and provides /proc-based probes that the tests poll. The probes are a listening
 * check, a substring counter, a sanitizer-report check, /proc status fields, a thread count and a
 * descriptor count. Members are initialised in declaration order, and `socketPath_` feeds the
 * process's arguments, so it has to be declared before `process_`.
 */
#include "relay_daemon.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "unix_client.hpp"
#include "waiting.hpp"

namespace glossd::testing {
namespace {

// The CA file is passed only when it is set, so with no CA and one extra option the argv is
// binary, socket, host and that option.
std::vector<std::string> daemonArguments(const std::string& socketPath, const DaemonOptions& options) {
    std::vector<std::string> argv{GLOSSD_TEST_DAEMON, socketPath, options.serviceHost};
    if (!options.caFile.empty()) {
        argv.push_back(options.caFile);
    }
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    return argv;
}

}  // namespace

// Output goes to daemon.out and daemon.err in the test directory unless the options name other
// files, such as a FIFO.
RelayDaemon::RelayDaemon(const TempDir& dir, const DaemonOptions& options)
    : socketPath_(dir.file("relay.sock")),
      stdoutFile_(options.stdoutFile.value_or(dir.file("daemon.out"))),
      stderrFile_(options.stderrFile.value_or(dir.file("daemon.err"))),
      process_(daemonArguments(socketPath_, options),
               ChildOptions{stdoutFile_, stderrFile_, options.maxOpenFiles, options.environment}) {}

// Sockets without a path leave `path` empty. A socket that is bound but not listening has other
// flags, so a left-over socket file never counts as listening.
bool isListeningOn(const std::string& socketPath) {
    // /proc/net/unix marks listening sockets with the flag 00010000. Looking there
    // instead of connecting keeps probe connections out of the daemon's output.
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, refCount, protocol, flags, type, state, inode, path;
        fields >> slot >> refCount >> protocol >> flags >> type >> state >> inode >> path;
        if (path == socketPath && flags == "00010000") {
            return true;
        }
    }
    return false;
}

bool RelayDaemon::awaitListening() {
    // Stops early if the daemon exits. The trailing `running()` then yields false, as does a
    // timeout.
    return eventually([&] { return !running() || isListeningOn(socketPath_); }) && running();
}

std::size_t countOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Matches do not overlap, because the search resumes after each one: "aaa" holds "aa" once.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

bool holdsSanitizerReport(const std::string& text) {
    // Matches the sanitizers' report banners and UBSan's "runtime error:" lines.
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

long statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // This is a prefix test. stol skips the padding and stops at " kB", so "VmHWM:   1234 kB"
        // gives 1234. A missing field or an unreadable file gives -1.
        if (line.rfind(name, 0) == 0) {
            return std::stol(line.substr(name.size()));
        }
    }
    return -1;
}

int threadCount(pid_t pid) { return static_cast<int>(statusField(pid, "Threads:")); }

int descriptorCount(pid_t pid) {
    int count = 0;
    // directory_iterator skips "." and "..", so each entry is one open descriptor.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

}  // namespace glossd::testing
