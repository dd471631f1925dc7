#pragma once

#include <cstddef>
#include <semaphore>

namespace glossd {

// Bounds how many request threads exist at once. A client thread takes a slot
// before starting a request thread and waits while none is free, so a client that
// floods us with request lines is slowed down instead of growing threads without
// limit; the request thread gives the slot back when its exchange is done.
class RequestSlots {
public:
    explicit RequestSlots(std::size_t count) : free_(static_cast<std::ptrdiff_t>(count)) {}

    void acquire() { free_.acquire(); }
    void release() { free_.release(); }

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
    std::counting_semaphore<> free_;
};

}  // namespace glossd
