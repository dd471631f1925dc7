#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace glossd::testing {

struct ChildOptions {
    std::string stdoutFile;
    std::string stderrFile;
    // Soft and hard limit on open descriptors in the child, if set.
    std::optional<unsigned long> maxOpenFiles;
    // NAME=VALUE entries added to (or replacing those of) the inherited environment.
    std::vector<std::string> environment{};
};

// A program run in the background with its output captured in files. Killed and
// reaped on destruction.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has ended (reaping it and remembering its status).
    bool running();
    // Waits for the child to end on its own; returns its exit status, or -signal.
    int wait();
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string readFile(const std::string& path);

}  // namespace glossd::testing
