// Detached threads on small stacks of a chosen size.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace glossd {

// What a new thread runs; it owns everything the thread needs. An exception that
// escapes run() ends the thread quietly: a job that can fail reports it itself.
class ThreadJob {
public:
    virtual ~ThreadJob() = default;
    virtual void run() = 0;
};

// Starts `job` on a new thread, detached from the start, with a stack of
// `stackBytes` raised to the platform's minimum and rounded up to whole pages; if
// the system refuses that stack size, the default stack is used instead. Returns 0,
// or the error number of the failure; on failure `job` is destroyed without running.
int startDetachedThread(std::size_t stackBytes, std::unique_ptr<ThreadJob> job) noexcept;

// The same for any callable, which may be move-only: whatever it owns (a
// descriptor, a request slot) is released on every path that does not run it.
template <typename Callable>
int startDetachedThread(std::size_t stackBytes, Callable callable) noexcept {
    struct Job final : ThreadJob {
        explicit Job(Callable&& c) : callable(std::move(c)) {}
        void run() override { callable(); }
        Callable callable;
    };
    std::unique_ptr<ThreadJob> job(new (std::nothrow) Job(std::move(callable)));
    if (!job) {
        return ENOMEM;
    }
    return startDetachedThread(stackBytes, std::move(job));
}

// The stack size startDetachedThread asks for when `stackBytes` is requested.
std::size_t usableStackBytes(std::size_t stackBytes) noexcept;

}  // namespace glossd
