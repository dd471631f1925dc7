/*
 * Drives the daemon's Unix stream socket from the test side. Every read goes through readSome,
 * which polls with a timeout before calling recv. bufferUntil builds on it, appending to unread_
 * until a condition holds, against one overall deadline. receive and receiveLine cut their results
 * from the front of unread_, so bytes read past a count or a newline are kept for the next call.
 * staysSilent also checks unread_ before it looks at the socket.
 */
#include "unix_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace glossd::testing {
namespace {

// Returns an empty UniqueFd if either socket or connect fails. A path longer than sun_path minus
// one byte is cut short; the final byte stays zero from the value-initialised address.
UniqueFd connectTo(const std::string& socketPath) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace

UnixClient::UnixClient(const std::string& socketPath) : fd_(connectTo(socketPath)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "connect " + socketPath);
    }
}

// Opens a connection and drops it at once, so the daemon sees a connect followed by a close.
bool UnixClient::canConnect(const std::string& socketPath) {
    return static_cast<bool>(connectTo(socketPath));
}

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into a -1
// return instead of a SIGPIPE that would end the test process. EINTR is retried.
bool UnixClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A poll timeout or error gives -1. ECONNRESET is mapped to 0, so a reset looks like end of stream
// to callers.
long UnixClient::readSome(char* buffer, std::size_t size, std::chrono::milliseconds patience) {
    pollfd ready{fd_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(patience.count()));
    if (polled <= 0) {
        return -1;
    }
    const ssize_t received = ::recv(fd_.get(), buffer, size, 0);
    return received < 0 ? (errno == ECONNRESET ? 0 : -1) : received;
}

// The deadline is fixed once, so several partial reads share one patience: with 20 s and a first
// read after 5 s, 15 s remain. enough is checked before any read, so data already buffered is
// returned without touching the socket.
bool UnixClient::bufferUntil(const std::function<bool()>& enough, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[65536];
    while (!enough()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const long received = readSome(buffer, sizeof buffer, left);
        // End of stream and timeout both give false; bytes already buffered stay in unread_.
        if (received <= 0) {
            return false;
        }
        unread_.append(buffer, static_cast<std::size_t>(received));
    }
    return true;
}

std::optional<std::string> UnixClient::receive(std::size_t count, std::chrono::milliseconds patience) {
    // On failure nothing is consumed, so a partial count remains in unread_ for a later call.
    if (!bufferUntil([&] { return unread_.size() >= count; }, patience)) {
        return std::nullopt;
    }
    std::string bytes = unread_.substr(0, count);
    unread_.erase(0, count);
    return bytes;
}

std::optional<std::string> UnixClient::receiveLine(std::chrono::milliseconds patience) {
    if (!bufferUntil([&] { return unread_.find('\n') != std::string::npos; }, patience)) {
        return std::nullopt;
    }
    const auto end = unread_.find('\n');
    // For example, unread_ holding "OK\nMORE" returns "OK" and keeps "MORE".
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
}

std::optional<std::string> UnixClient::fetchResult() {
    if (!send("RESULT\n")) {
        return std::nullopt;
    }
    // The reply is awaited with the default kPatience.
    return receiveLine();
}

// Incoming bytes are thrown away rather than appended, and unread_ is left as it was.
bool UnixClient::awaitClosed(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const long received = readSome(buffer, sizeof buffer, left);
        // readSome gives 0 both for an orderly close and for a connection reset.
        if (received == 0) {
            return true;
        }
        if (received < 0) {
            return false;
        }
    }
}

bool UnixClient::staysSilent(std::chrono::milliseconds quiet) {
    // Bytes already buffered count as having arrived, even though poll would not see them.
    if (!unread_.empty()) {
        return false;
    }
    pollfd ready{fd_.get(), POLLIN, 0};
    // Only a return of 0, a timeout, counts as silence; a hang-up makes poll return above 0, and
    // an error returns -1.
    return ::poll(&ready, 1, static_cast<int>(quiet.count())) == 0;
}

// A half-close: the daemon reads end of stream, while this side can still receive its replies.
void UnixClient::shutdownSending() { ::shutdown(fd_.get(), SHUT_WR); }

}  // namespace glossd::testing
