#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace glossd::testing {

struct DaemonOptions {
    std::string serviceHost;
    std::string caFile;                    // empty: libcurl's default trust store
    std::vector<std::string> extraArguments;
    std::optional<unsigned long> maxOpenFiles;
    std::vector<std::string> environment{};   // NAME=VALUE for the daemon's environment
    std::optional<std::string> stdoutFile{};  // instead of a file of its own (a FIFO, say)
    std::optional<std::string> stderrFile{};  // likewise; the same FIFO as stdoutFile makes "2>&1"
};

// The number of a "Name:   123 kB" line of /proc/PID/status (`name` with its
// colon), without the unit; -1 if the process or the line is not there.
long statusField(pid_t pid, const std::string& name);

// The number of threads of process `pid`, from /proc; -1 if it is not there.
int threadCount(pid_t pid);

// The open descriptors of process `pid`, from /proc/PID/fd.
int descriptorCount(pid_t pid);

// The daemon core (glossd-configurable) on a socket in the test's own directory,
// with its standard output and error captured.
class RelayDaemon {
public:
    RelayDaemon(const TempDir& dir, const DaemonOptions& options);

    const std::string& socketPath() const { return socketPath_; }
    pid_t pid() const { return process_.pid(); }
    bool running() { return process_.running(); }
    int waitForExit() { return process_.wait(); }
    std::string standardOutput() const { return readFile(stdoutFile_); }
    std::string standardError() const { return readFile(stderrFile_); }
    // True if the socket accepts connections (or the daemon has ended).
    bool awaitListening();
    // Its open descriptors, from /proc.
    int descriptorCount() const { return testing::descriptorCount(pid()); }

private:
    std::string socketPath_;
    std::string stdoutFile_;
    std::string stderrFile_;
    ChildProcess process_;
};

// True once a socket at `socketPath` is listening.
bool isListeningOn(const std::string& socketPath);

// How many times `needle` occurs in `text`.
std::size_t countOccurrences(const std::string& text, const std::string& needle);

// A sanitizer or runtime-error report in `text`, if any.
bool holdsSanitizerReport(const std::string& text);

}  // namespace glossd::testing
