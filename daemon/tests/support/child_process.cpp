/*
 * Runs a program as a background child with standard output and standard error sent to files,
 * standard input from /dev/null, an optional descriptor limit and environment overrides. The
 * constructor builds argv and the environment, opens the output files and forks; the child
 * redirects, closes every other descriptor and execs, while the parent closes its copies of the
 * files. `running()` polls without blocking, `wait()` blocks, and `kill()` sends SIGKILL and then
 * reaps. All three keep the decoded status in `status_`, so the pid is reaped at most once and is
 * never signalled after that.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <system_error>

namespace glossd::testing {
namespace {

// Maps a waitpid status to the exit code, or to the negated signal number: a child ended by
// SIGKILL (9) gives -9.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    // The pointers point into the caller's strings, which outlive execve; the const_cast only fits
    // execve's parameter type.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The overrides come first, then each inherited entry whose name is not overridden. The name
    // keeps its '=', so an override "https_proxy=..." replaces an inherited "https_proxy=..." but
    // not "https_proxy_x=...".
    std::vector<std::string> environment = options.environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited(*entry);
        const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : options.environment) {
            replaced = replaced || extra.starts_with(name);
        }
        if (!replaced) {
            environment.emplace_back(inherited);
        }
    }
    // These pointers point into `environment`, which must not change from here on, or a
    // reallocation would leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // O_TRUNC starts each run with empty files. O_CLOEXEC affects only these originals: the dup2
    // copies on 1 and 2 in the child survive exec.
    const int out = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
        throw std::system_error(errno, std::generic_category(), "open child output");
    }
    // Built before fork so that the child only has to pass it to setrlimit.
    const rlimit fileLimit{options.maxOpenFiles.value_or(0), options.maxOpenFiles.value_or(0)};
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // This descriptor, like `out` and `err`, is closed by the close_range below once it has
        // been duplicated.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::close_range(3, ~0U, 0);  // nothing the test runner left open leaks in
        // Set just before exec, so the program starts under the limit. If execve fails, the child
        // exits with 127, which `wait()` then returns.
        if (options.maxOpenFiles) {
            ::setrlimit(RLIMIT_NOFILE, &fileLimit);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
}

// Kills any child still running, so a test that ends early leaves no process behind.
ChildProcess::~ChildProcess() { kill(); }

// A waitpid result of 0 (still running) or -1 both count as running. Only a reaped pid stores a
// status.
bool ChildProcess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decodeStatus(status);
        return false;
    }
    return true;
}

int ChildProcess::wait() {
    if (!status_) {
        int status = 0;
        // Retries when a signal interrupts the wait.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = decodeStatus(status);
    }
    return *status_;
}

// Signals only while the child is unreaped, then reaps it, so `wait()` afterwards returns -9.
void ChildProcess::kill() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

// Returns the raw bytes; a file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace glossd::testing
