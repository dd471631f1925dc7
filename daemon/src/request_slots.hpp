#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace glossd {

// Bounds how many request threads exist at once. A client thread takes a slot
// before starting a request thread and waits while none is free, so a client that
// floods us with request lines is slowed down instead of growing threads without
// limit; the request thread gives the slot back when its exchange is done.
class RequestSlots {
public:
    explicit RequestSlots(std::size_t count) : free_(count) {}

    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }

    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

    // Gives a slot back when the request thread is done, however it ends.
    class Return {
    public:
        explicit Return(RequestSlots& slots) : slots_(slots) {}
        ~Return() { slots_.release(); }
        Return(const Return&) = delete;
        Return& operator=(const Return&) = delete;

    private:
        RequestSlots& slots_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
};

}  // namespace glossd
