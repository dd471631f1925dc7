/*
 * Relays loopback TCP connections to a target port, holding each chunk of bytes for a fixed
 * one-way delay in both directions. The constructor binds a listener on a kernel-chosen port and
 * starts an accept thread. Each accepted client gets its own connection to the target and a
 * Connection running one carry thread per direction, kept in open_ under mutex_. The destructor
 * stops accepting first, then clears open_, whose Connection destructors shut down both sockets to
 * wake their threads before joining them and closing the descriptors.
 */
#include "delay_line.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace glossd::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel pick a free port, which the constructor reads back with getsockname.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Turns off Nagle's algorithm so a chunk leaves as soon as carry releases it; a failure here is
// ignored.
void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t offset = 0; offset < bytes.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

// Carries one direction: what arrives on `from` goes out on `to` `delay` later, in
// order; nothing is taken onto the line before `opensAt`. The end of the stream is
// passed on the same way, as a half-close.
void carry(int from, int to, std::chrono::microseconds delay, Clock::time_point opensAt) {
    // Chunks with their release times; each time is max(now, opensAt) plus delay and neither term
    // decreases, so the front is always the first one due.
    std::deque<std::pair<Clock::time_point, std::string>> inFlight;
    bool ended = false;
    char buffer[16384];
    for (;;) {
        const auto now = Clock::now();
        while (!inFlight.empty() && inFlight.front().first <= now) {
            // If `to` is gone, `from` is shut down too so its sender sees the break.
            if (!sendAll(to, inFlight.front().second)) {
                ::shutdown(from, SHUT_RDWR);
                return;
            }
            inFlight.pop_front();
        }
        // The half-close goes out right after the last held chunk; it is not itself held back.
        if (ended && inFlight.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        timespec wait{};
        timespec* timeout = nullptr;
        // Sleeps until the front chunk is due, e.g. 12.5 ms left gives tv_sec 0 and tv_nsec
        // 12500000; with nothing held the wait has no limit.
        if (!inFlight.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(inFlight.front().first - now);
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &wait;
        }
        pollfd readable{from, POLLIN, 0};
        // Once ended, zero descriptors are watched, so ppoll only sleeps until the next release.
        const int ready = ::ppoll(&readable, ended ? 0 : 1, timeout, nullptr);
        if (ready <= 0) {
            continue;  // time to deliver, or interrupted
        }
        const ssize_t received = ::read(from, buffer, sizeof buffer);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // End of stream or a read error marks this direction ended, but held chunks are still
        // delivered.
        if (received <= 0) {
            ended = true;
            continue;
        }
        // With a 20 ms delay, opensAt is accept plus 40 ms, so bytes read 5 ms after accept leave
        // 60 ms after it.
        inFlight.emplace_back(std::max(Clock::now(), opensAt) + delay,
                              std::string(buffer, static_cast<std::size_t>(received)));
    }
}

}  // namespace

struct DelayLine::Connection {
    // The local accept completes at once, but on the line the client's SYN and the
    // answering SYN/ACK would each have taken the one-way time: the client's first
    // bytes may only set off once that round trip is over.
    Connection(int clientFd, int serviceFd, std::chrono::microseconds delay)
        : client(clientFd), service(serviceFd),
          upstream([=, opensAt = Clock::now() + 2 * delay] { carry(clientFd, serviceFd, delay, opensAt); }),
          downstream([=] { carry(serviceFd, clientFd, delay, Clock::time_point{}); }) {}
    // Shutting both sockets down wakes any carry thread blocked in ppoll, read or send so the
    // joins finish; closing only after the joins keeps a descriptor number from being reused while
    // a thread still uses it.
    ~Connection() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(service, SHUT_RDWR);
        upstream.join();
        downstream.join();
        ::close(client);
        ::close(service);
    }
    int client;
    int service;
    std::thread upstream;
    std::thread downstream;
};

DelayLine::DelayLine(int targetPort, std::chrono::microseconds oneWay)
    : targetPort_(targetPort), oneWay_(oneWay) {
    // SOCK_CLOEXEC keeps the listener out of programs the benchmark later executes.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved before close can change it.
        const int error = errno;
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::system_error(error, std::generic_category(), "delay line");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are set, since acceptLoop uses the listener.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayLine::~DelayLine() {
    // Set before the shutdown so the loop also stops if it is between accepts.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    // Joined before open_ is cleared, so no Connection can be added while the list is destroyed.
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    open_.clear();
}

void DelayLine::acceptLoop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These errors leave the listener usable, so accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // shut down
        }
        const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(targetPort_);
        // A client whose target cannot be reached is closed and not counted.
        if (service < 0 || ::connect(service, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (service >= 0) {
                ::close(service);
            }
            continue;
        }
        noDelay(client);
        noDelay(service);
        ++connections_;
        std::lock_guard lock(mutex_);
        // Connections stay here until the DelayLine is destroyed; std::list builds each in place
        // and never moves it, which Connection needs since it can be neither copied nor moved.
        open_.emplace_back(client, service, oneWay_);
    }
}

}  // namespace glossd::bench
