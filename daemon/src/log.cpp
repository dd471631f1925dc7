#include "log.hpp"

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

#include "threads.hpp"

namespace glossd {
namespace {

// Up to this many bytes of lines wait for a stream at once: a few thousand
// "Client disconnected" lines.
constexpr std::size_t kQueueBytes = 64 * 1024;
// Longer lines are cut; our own lines are far shorter.
constexpr std::size_t kMaxLineBytes = 512;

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

// Writes all of `bytes` to `fd`; gives up on an error other than EINTR (a closed
// or broken stream loses its lines, never the process).
void writeAll(int fd, const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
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

    void push(const Line& line) noexcept {
        if (!started_.load(std::memory_order_acquire)) {
            writeAll(fd_, line.bytes.data(), line.size);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (kQueueBytes - used_ < line.size) {
                ++dropped_;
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
        std::array<char, 4096> chunk;
        for (;;) {
            std::size_t size = 0;
            unsigned long dropped = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                queued_.wait(lock, [this] { return used_ > 0 || dropped_ > 0; });
                size = used_ < chunk.size() ? used_ : chunk.size();
                for (std::size_t i = 0; i < size; ++i) {
                    chunk[i] = ring_[(head_ + i) % kQueueBytes];
                }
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
    stderrQueue().push(joinLine({"Log lines dropped: ", std::string_view(digits.data(), end - digits.data())}));
}

// strerror_r comes in two flavours; both end up as a text here.
[[maybe_unused]] const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

}  // namespace

void writeStdoutLine(std::initializer_list<std::string_view> parts) noexcept {
    stdoutQueue().push(joinLine(parts));
}

void writeStderrLine(std::initializer_list<std::string_view> parts) noexcept {
    stderrQueue().push(joinLine(parts));
}

std::string_view systemMessage(int errorNumber, std::span<char> buffer) noexcept {
    buffer[0] = '\0';
    return errorText(strerror_r(errorNumber, buffer.data(), buffer.size()), buffer.data());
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
