// "RESULT" round trips per second, with 1 and with 64 concurrent clients, against
// a minimal Unix-socket echo server measured in the same run.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "unique_fd.hpp"

using namespace glossd;
using namespace glossd::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Both servers are measured in alternating slices, so load from elsewhere on the
// machine falls on both alike.
constexpr int kSlices = 10;
constexpr auto kSlice = std::chrono::milliseconds(200);

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The baseline: reads and writes straight back, one thread per client.
[[noreturn]] void runEchoServer(const std::string& path) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = addressOf(path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0) {
        std::perror("echo server");
        std::_Exit(1);
    }
    for (;;) {
        const int fd = ::accept(listener.get(), nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::thread([fd] {
            UniqueFd client(fd);
            char buffer[1024];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
        }).detach();
    }
}

UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = addressOf(path);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // server not up yet
        fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    }
    return fd;
}

// One "RESULT" and its reply line; false if the server went away.
bool roundTrip(int fd) {
    if (::write(fd, "RESULT\n", 7) != 7) {
        return false;
    }
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        if (buffer[n - 1] == '\n') {
            return true;
        }
    }
}

// Clients kept connected to one server across measurements.
class ClientGroup {
public:
    ClientGroup(const std::string& path, int clients) {
        for (int i = 0; i < clients; ++i) {
            connections_.push_back(connectTo(path));
            roundTrip(connections_.back().get());  // warm up: the session thread exists
        }
    }

    // Round trips made by all clients together during `span`; adds to the totals.
    void measure(Clock::duration span) {
        std::atomic<long> count{0};
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        const auto deadline = start + span;
        for (const UniqueFd& connection : connections_) {
            threads.emplace_back([&count, deadline, fd = connection.get()] {
                long mine = 0;
                while (Clock::now() < deadline && roundTrip(fd)) {
                    ++mine;
                }
                count += mine;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        roundTrips_ += count.load();
        seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    }

    double perSecond() const { return static_cast<double>(roundTrips_) / seconds_; }

private:
    std::vector<UniqueFd> connections_;
    long roundTrips_ = 0;
    double seconds_ = 0;
};

}  // namespace

int main() {
    TempDir dir;
    const std::string echoPath = dir.file("echo.sock");
    const pid_t echo = ::fork();
    if (echo == 0) {
        runEchoServer(echoPath);
    }
    // The relay's service is never called: only "RESULT" is sent.
    RelayDaemon glossd(dir, {"127.0.0.1:9", "", {}, std::nullopt});
    if (!glossd.awaitListening()) {
        std::fprintf(stderr, "glossd did not start: %s\n", glossd.standardError().c_str());
        return 1;
    }

    std::printf("RESULT round trips per second (%d alternating slices of %lld ms each)\n", kSlices,
                static_cast<long long>(kSlice.count()));
    std::printf("%8s %14s %14s %8s\n", "clients", "glossd", "echo server", "ratio");
    for (int clients : {1, 64}) {
        ClientGroup toEcho(echoPath, clients);
        ClientGroup toGlossd(glossd.socketPath(), clients);
        for (int slice = 0; slice < kSlices; ++slice) {
            toEcho.measure(kSlice);
            toGlossd.measure(kSlice);
        }
        std::printf("%8d %14.0f %14.0f %8.2f\n", clients, toGlossd.perSecond(), toEcho.perSecond(),
                    toGlossd.perSecond() / toEcho.perSecond());
    }
    ::kill(echo, SIGKILL);
    return 0;
}
