#include "daemon_under_test.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "support/relay_daemon.hpp"
#include "support/waiting.hpp"

// Passed to posix_spawnp so curl runs with this process's environment.
extern char** environ;

namespace glossd::bench {
namespace {

std::vector<std::string> arguments(const std::vector<std::string>& launcher, const std::string& binary,
                                   const std::string& socketPath, const std::string& serviceHost,
                                   const std::string& caFile) {
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {binary, socketPath, serviceHost});
    // With no CA file the daemon gets only three arguments after the launcher.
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

// Both outputTo calls name the same two files, so stderrFile_ is where the process writes;
// process_ may use socketPath_ because it is declared, and so initialised, before process_.
DaemonUnderTest::DaemonUnderTest(const testing::TempDir& dir, const std::string& name,
                                 const std::string& binary, const std::string& serviceHost,
                                 const std::string& caFile, const std::vector<std::string>& launcher)
    : socketPath_(dir.file(name + ".sock")),
      stderrFile_(outputTo(dir, name).stderrFile),
      process_(arguments(launcher, binary, socketPath_, serviceHost, caFile), outputTo(dir, name)) {}

bool DaemonUnderTest::awaitListening() {
    // Waits until the daemon exits or listens; the final running() check turns an exit during the
    // wait into false, as does eventually giving up.
    return testing::eventually([&] { return !process_.running() || testing::isListeningOn(socketPath_); }) &&
           process_.running();
}

std::string defaultDaemonBinary() { return GLOSSD_TEST_DAEMON; }

// Escapes only quotes and backslashes: {"text":"a"} becomes ["translated: {\"text\":\"a\"}"], a
// one-element JSON array.
std::string answerTo(std::string_view body) {
    std::string escaped;
    for (char c : body) {
        if (c == '"' || c == '\\') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return "[\"translated: " + escaped + "\"]";
}

CurlToolOutcome runCurlTool(const std::string& url, const std::string& caFile, std::string body) {
    std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "--cacert", caFile,
                                  "-H", "Content-Type: application/json", "-A", "AI/1.0",
                                  "--data-binary", std::move(body), url};
    // These pointers point into argv's strings, so argv must stay alive until the spawn is done.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) {
        return CurlToolOutcome::notStarted;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal or any nonzero exit code counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CurlToolOutcome::succeeded : CurlToolOutcome::failed;
}

ProcessStatus statusOf(pid_t pid) {
    // A negative field value, as for a field the status file lacks, is read as zero.
    const auto orZero = [](long value) { return value < 0 ? 0L : value; };
    ProcessStatus status;
    // The status file gives sizes in kB, so dividing by 1024 yields MiB.
    status.residentMiB = static_cast<double>(orZero(testing::statusField(pid, "VmRSS:"))) / 1024;
    status.virtualMiB = static_cast<double>(orZero(testing::statusField(pid, "VmSize:"))) / 1024;
    status.threads = static_cast<int>(orZero(testing::statusField(pid, "Threads:")));
    return status;
}

}  // namespace glossd::bench
