// Logging for the daemon: one queue and one writer thread per stream, so that a
// stream nobody reads never blocks a thread that logs.
#include "log.hpp"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <span>

#include "threads.hpp"

namespace glossd {
namespace {

// Up to this many bytes of lines wait for a stream at once: a few thousand
// "Client disconnected" lines.
constexpr std::size_t kQueueBytes = 64 * 1024;
// Longer lines are cut to this, their newline included; our own lines are far
// shorter. It fits PIPE_BUF (at least 512 bytes anywhere), so each line goes out in
// one write that the kernel never interleaves with another writer's, even when both
// streams are one pipe (as with "2>&1").
constexpr std::size_t kMaxLineBytes = 512;
static_assert(kMaxLineBytes <= PIPE_BUF);
// The writer hands the stream as many whole lines as fit in one such write.
constexpr std::size_t kWriteBytes = PIPE_BUF;

struct Line {
    std::array<char, kMaxLineBytes> bytes;
    std::size_t size = 0;
};

Line joinLine(std::initializer_list<std::string_view> parts) noexcept {
    Line line;
    for (std::string_view part : parts) {
        const std::size_t room = line.bytes.size() - 1 - line.size;
        const std::size_t take = part.size() < room ? part.size() : room;
        part.copy(line.bytes.data() + line.size, take);
        line.size += take;
    }
    line.bytes[line.size++] = '\n';
    return line;
}

// Writes all of `bytes` to `fd`, waiting for room should the stream have been
// made non-blocking by whoever shares it; gives up on any other error (a closed or
// broken stream loses its lines, never the process).
void writeAll(int fd, const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd stream{fd, POLLOUT, 0};
                ::poll(&stream, 1, -1);
                continue;
            }
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// One stream's queue: a ring of bytes holding whole lines, emptied by one writer
// thread. Loggers only copy into it, under a mutex held for the copy alone.
class LogQueue {
public:
    explicit LogQueue(int fd) : fd_(fd) {}

    // Queues `line`, or, while the queue is full, counts it as `weight` dropped
    // lines: a "Log lines dropped" line that finds no room carries its count into
    // the next one, so no dropped line goes uncounted.
    void push(const Line& line, unsigned long weight = 1) noexcept {
        if (!started_.load(std::memory_order_acquire)) {
            writeAll(fd_, line.bytes.data(), line.size);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (kQueueBytes - used_ < line.size) {
                dropped_ += weight;
                return;
            }
            for (std::size_t i = 0; i < line.size; ++i) {
                ring_[(head_ + used_ + i) % kQueueBytes] = line.bytes[i];
            }
            used_ += line.size;
        }
        queued_.notify_one();
    }

    int start() noexcept {
        started_.store(true, std::memory_order_release);
        const int error = startDetachedThread(kLogWriterStackBytes, [this] { run(); });
        if (error != 0) {
            started_.store(false, std::memory_order_release);
        }
        return error;
    }

private:
    static constexpr std::size_t kLogWriterStackBytes = 64 * 1024;

    void run() noexcept {
        std::array<char, kWriteBytes> chunk;
        for (;;) {
            std::size_t size = 0;
            unsigned long dropped = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                queued_.wait(lock, [this] { return used_ > 0 || dropped_ > 0; });
                // Whole lines only: the chunk ends after the last newline that fits.
                std::size_t lineEnd = 0;
                for (std::size_t i = 0; i < used_ && i < chunk.size(); ++i) {
                    chunk[i] = ring_[(head_ + i) % kQueueBytes];
                    if (chunk[i] == '\n') {
                        lineEnd = i + 1;
                    }
                }
                size = lineEnd;
                head_ = (head_ + size) % kQueueBytes;
                used_ -= size;
                if (used_ == 0) {
                    dropped = dropped_;
                    dropped_ = 0;
                }
            }
            writeAll(fd_, chunk.data(), size);  // may block: only this thread waits
            if (dropped > 0) {
                reportDropped(dropped);
            }
        }
    }

    static void reportDropped(unsigned long count) noexcept;

    const int fd_;
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    std::condition_variable queued_;
    std::array<char, kQueueBytes> ring_{};
    std::size_t head_ = 0;
    std::size_t used_ = 0;
    unsigned long dropped_ = 0;
};

// The queues are never destroyed: their writer threads run until the process ends.
template <int fd>
LogQueue& queueFor() {
    alignas(LogQueue) static unsigned char storage[sizeof(LogQueue)];
    static LogQueue* const queue = new (storage) LogQueue(fd);
    return *queue;
}

LogQueue& stdoutQueue() { return queueFor<STDOUT_FILENO>(); }
LogQueue& stderrQueue() { return queueFor<STDERR_FILENO>(); }

void LogQueue::reportDropped(unsigned long count) noexcept {
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
    stderrQueue().push(joinLine({"Log lines dropped: ", std::string_view(digits.data(), end - digits.data())}),
                       count);
}

// strerror_r comes in two flavours; both end up as a text here.
[[maybe_unused]] const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

// The system's message for `errorNumber` (strerror's text), kept in `buffer`.
std::string_view systemMessage(int errorNumber, std::span<char> buffer) noexcept {
    buffer[0] = '\0';
    return errorText(strerror_r(errorNumber, buffer.data(), buffer.size()), buffer.data());
}

}  // namespace

void writeStdoutLine(std::initializer_list<std::string_view> parts) noexcept {
    stdoutQueue().push(joinLine(parts));
}

void writeStderrLine(std::initializer_list<std::string_view> parts) noexcept {
    stderrQueue().push(joinLine(parts));
}

void reportSystemError(std::string_view what, int errorNumber) noexcept {
    std::array<char, 128> buffer;
    writeStderrLine({what, ": ", systemMessage(errorNumber, buffer)});
}

int startLogWriters() noexcept {
    if (const int error = stdoutQueue().start()) {
        return error;
    }
    return stderrQueue().start();
}

}  // namespace glossd
