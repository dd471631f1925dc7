/*
 * Serves one Unix-socket client per call. handleClient reads up to 1023 bytes at a time,
 * LineSplitter cuts them into lines, and dispatch routes each line. "RESULT" sends the shared
 * result plus a newline from inside its withLock callback. "RESET" overwrites the result with
 * kResetPlaceholder. Any other line becomes the body of a translation run on its own detached
 * thread, gated by the DaemonContext's request slots. The session ends on end of file, a read
 * error, a failed result send, or a line that outgrows maxPendingInputBytes.
 */
#include "client_session.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "detached_thread.hpp"
#include "line_splitter.hpp"
#include "log.hpp"
#include "shared_result.hpp"
#include "translation.hpp"

namespace glossd {
namespace {

// ended is produced only by a failed send in sendResult.
enum class SessionState { serving, ended };

// Makes a send that cannot make progress give up after `limit` (EAGAIN).
void limitSendStall(int fd, std::chrono::milliseconds limit) {
    // For example, 2500 ms becomes 2500000 µs, which gives tv_sec 2 and tv_usec 500000. If
    // setsockopt fails, the error is only logged and the session goes on without the limit.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(micros / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) < 0) {
        reportSystemError("setsockopt SO_SNDTIMEO", errno);
    }
}

// Sends all of `bytes`; MSG_NOSIGNAL turns a vanished client into EPIPE instead
// of a process-ending SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    // Partial sends advance offset, and EINTR retries. A send stalled past SO_SNDTIMEO fails like
    // any other error and ends the reply.
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            reportSystemError("send error", error);
            return false;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

SessionState sendResult(int fd) {
    // The copy and every send happen within the same withLock call, so a slow reader keeps that
    // call running for as long as its sends take, each stall capped by SO_SNDTIMEO.
    const bool sent = sharedResult().withLock([fd](const std::string& result) {
        std::string reply;
        reply.reserve(result.size() + 1);
        reply.append(result);
        reply.push_back('\n');
        return sendAll(fd, reply);
    });
    return sent ? SessionState::serving : SessionState::ended;
}

void resetResult() {
    sharedResult().withLock([](std::string& result) { result = kResetPlaceholder; });
}

// Hands `body` to a request thread of its own; waits first if all request slots
// are taken, so no line is dropped.
void startRequest(const std::shared_ptr<DaemonContext>& daemon, std::string body) {
    // Acquiring here, on the session thread, stops this client's reads while every slot is busy.
    daemon->requestSlots.acquire();
    const int error = startDetachedThread(
        daemon->settings.requestStackBytes, [daemon, body = std::move(body)] {
            // Gives the slot back when the thread's work returns.
            const RequestSlots::Return giveBack(daemon->requestSlots);
            runTranslation(daemon->settings.endpoint, body);
        });
    if (error != 0) {
        // Only this request is lost; the client keeps being served.
        reportSystemError("request thread", error);
        // The thread never started, so its Return never runs; the slot has to be released here
        // instead.
        daemon->requestSlots.release();
    }
}

SessionState dispatch(const std::shared_ptr<DaemonContext>& daemon, int fd, std::string line) {
    if (line == "RESULT") {
        return sendResult(fd);
    }
    if (line == "RESET") {
        resetResult();
        return SessionState::serving;
    }
    // Every other line is a request body, an empty one included.
    startRequest(daemon, std::move(line));
    return SessionState::serving;
}

}  // namespace

void handleClient(const std::shared_ptr<DaemonContext>& daemon, UniqueFd client) {
    const int fd = client.get();
    limitSendStall(fd, daemon->settings.sendStallLimit);
    LineSplitter splitter(daemon->settings.maxPendingInputBytes);
    std::array<char, 1024> buffer{};
    for (;;) {
        // One byte less than the buffer is read, so the last byte is never filled.
        const ssize_t received = ::read(fd, buffer.data(), buffer.size() - 1);
        if (received < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            writeStderrLine("Error reading from socket: " + std::system_category().message(error));
            return;
        }
        if (received == 0) {
            writeStdoutLine("Client disconnected");
            return;
        }
        // Complete lines from this read are acted on before the overflow check below, even in the
        // read that overflows.
        for (std::string& line : splitter.feed({buffer.data(), static_cast<std::size_t>(received)})) {
            if (dispatch(daemon, fd, std::move(line)) == SessionState::ended) {
                return;
            }
        }
        if (splitter.overflowed()) {
            writeStderrLine("Client line longer than " +
                            std::to_string(daemon->settings.maxPendingInputBytes) +
                            " bytes, disconnecting client");
            return;
        }
    }
}

}  // namespace glossd
