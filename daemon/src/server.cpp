// The daemon's start-up, its accept loop, and the session of one client: lines
// read from the socket and acted on ("RESULT", "RESET", or a request).
//
// Limits, all enforced here or in the settings they come from:
//  - one thread per client, on a small stack; a client that cannot get one is
//    turned away alone;
//  - at most DaemonSettings::maxRequestThreads request threads; further request
//    lines wait for a slot, none is dropped;
//  - an unfinished line longer than maxPendingInputBytes disconnects its client;
//  - a "RESULT" reply stalled for sendStallLimit, or unfinished after
//    replyDeadline, is abandoned, so the result mutex is always released.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __GLIBC__  // defined by the C library's own headers, so after them
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <exception>
#include <new>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "daemon.hpp"
#include "line_splitter.hpp"
#include "server.hpp"
#include "log.hpp"
#include "threads.hpp"
#include "translation.hpp"
#include "unique_fd.hpp"

namespace glossd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 3;

enum class SessionState { serving, ended };

// Sends `result` and "\n" without copying the result; MSG_NOSIGNAL turns a
// vanished client into EPIPE instead of a process-ending SIGPIPE. Gives up (EAGAIN)
// when the client takes no bytes for the stall limit, or the reply is not done by
// its deadline.
bool sendReply(int fd, std::string_view result, const DaemonSettings& settings) {
    static constexpr char kLineEnd = '\n';
    std::array<iovec, 2> parts{iovec{const_cast<char*>(result.data()), result.size()},
                               iovec{const_cast<char*>(&kLineEnd), 1}};
    std::size_t first = 0;  // the first part not yet sent whole
    const Clock::time_point deadline = Clock::now() + settings.replyDeadline;
    Clock::time_point lastProgress = Clock::now();
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = &parts[first];
        message.msg_iovlen = parts.size() - first;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            auto left = static_cast<std::size_t>(sent);
            for (; first < parts.size() && left >= parts[first].iov_len; ++first) {
                left -= parts[first].iov_len;
            }
            if (first < parts.size()) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
            }
            lastProgress = Clock::now();
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            reportSystemError("send error", error);
            return false;
        }
        const Clock::time_point giveUp = std::min(lastProgress + settings.sendStallLimit, deadline);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
        if (wait.count() <= 0) {
            reportSystemError("send error", EAGAIN);
            return false;
        }
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(wait.count()));  // EINTR and time-outs loop back
    }
    return true;
}

SessionState sendResult(Daemon& daemon, int fd) {
    const bool sent = daemon.result.withLock(
        [&](const std::string& result) { return sendReply(fd, result, daemon.settings); });
    return sent ? SessionState::serving : SessionState::ended;
}

void resetResult(Daemon& daemon) {
    daemon.result.withLock([](std::string& result) {
        std::string placeholder(kResetPlaceholder);  // short: no allocation
        SharedResult::replace(result, std::move(placeholder));
    });
}

// `work` as a thread's job: should memory run out in it (std::bad_alloc), only
// that thread ends, with "thread ended: ..." on standard error, having released
// what it owned.
template <typename Work>
auto reportingItsEnd(Work work) {
    return [work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            writeStderrLine({"thread ended: ", error.what()});
        }
    };
}

// Hands `body` to a request thread of its own; waits first if all request slots
// are taken, so no line is dropped.
void startRequest(Daemon& daemon, std::string body) {
    RequestSlots::Slot slot = daemon.requestSlots.take();
    const int error = startDetachedThread(
        daemon.settings.requestStackBytes,
        reportingItsEnd([&daemon, slot = std::move(slot), body = std::move(body)] { runTranslation(daemon, body); }));
    // The slot goes back when the thread ends, or has already if it never started.
    if (error != 0) {
        // Only this request is lost; the client keeps being served.
        reportSystemError("request thread", error);
    }
}

SessionState dispatch(Daemon& daemon, int fd, std::string line) {
    if (line == "RESULT") {
        return sendResult(daemon, fd);
    }
    if (line == "RESET") {
        resetResult(daemon);
        return SessionState::serving;
    }
    startRequest(daemon, std::move(line));
    return SessionState::serving;
}

// Serves one connection until the client closes it or an error ends it. The
// descriptor is closed before the line that says why is logged.
void handleClient(Daemon& daemon, UniqueFd client) {
    LineSplitter splitter(daemon.settings.maxPendingInputBytes);
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t received = ::read(client.get(), buffer.data(), buffer.size());
        if (received < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            client.reset();
            reportSystemError("Error reading from socket", error);
            return;
        }
        if (received == 0) {
            client.reset();
            writeStdoutLine({"Client disconnected"});
            return;
        }
        for (std::string& line : splitter.feed({buffer.data(), static_cast<std::size_t>(received)})) {
            if (dispatch(daemon, client.get(), std::move(line)) == SessionState::ended) {
                return;
            }
        }
        if (splitter.overflowed()) {
            client.reset();
            std::array<char, 24> digits;
            const char* end =
                std::to_chars(digits.data(), digits.data() + digits.size(), daemon.settings.maxPendingInputBytes).ptr;
            writeStderrLine({"Client line longer than ", std::string_view(digits.data(), end - digits.data()),
                             " bytes, disconnecting client"});
            return;
        }
    }
}

// Failures that waiting can cure; retrying at once would only spin a core.
bool isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// glibc gives busy threads malloc arenas of their own, each reserving address space
// (64 MiB apiece on 64-bit systems): with a thousand client threads that outweighs
// their stacks many times over. Our threads mostly sleep and requests run one at a
// time, so one arena is enough.
void keepOneMallocArena() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int runDaemon(const DaemonSettings& settings) try {
    keepOneMallocArena();
    if (!setUpTranslations()) {
        return 1;
    }
    Daemon daemon(settings);  // lives as long as the accept loop below: for good
    // Writes to a peer that has gone must fail with EPIPE, never end the process;
    // this also covers writes made inside libcurl and the TLS library.
    std::signal(SIGPIPE, SIG_IGN);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!listener) {
        reportSystemError("socket failed", errno);
        return 1;
    }
    ::unlink(settings.socketPath.c_str());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, settings.socketPath.c_str(), sizeof address.sun_path - 1);
    address.sun_path[sizeof address.sun_path - 1] = '\0';
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        reportSystemError("bind failed", errno);
        return 1;
    }
    if (::listen(listener.get(), kListenBacklog) < 0) {
        reportSystemError("listen", errno);
        return 1;
    }
    if (const int error = startLogWriters()) {
        reportSystemError("log writer", error);
        return 1;
    }

    // The peer's address is never looked at; accept just needs somewhere to put it.
    socklen_t addressLength = sizeof address;
    for (;;) {
        UniqueFd client(::accept(listener.get(), reinterpret_cast<sockaddr*>(&address), &addressLength));
        if (!client) {
            const int error = errno;
            reportSystemError("accept", error);
            if (isResourceShortage(error)) {
                std::this_thread::sleep_for(settings.acceptBackoff);
            }
            continue;
        }
        const int error = startDetachedThread(
            settings.clientStackBytes,
            reportingItsEnd([&daemon, client = std::move(client)]() mutable { handleClient(daemon, std::move(client)); }));
        if (error != 0) {
            // Only this client is turned away; its descriptor is already closed.
            reportSystemError("client thread", error);
        }
    }
} catch (const std::bad_alloc&) {
    // Only start-up allocates outside a client or request thread.
    reportSystemError("start-up", ENOMEM);
    return 1;
}

}  // namespace glossd
