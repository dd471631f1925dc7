// The bound on request threads alive at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace glossd {

// Bounds how many request threads exist at once. A client thread takes a slot
// before starting a request thread and waits while none is free, so a client that
// floods us with request lines is slowed down instead of growing threads without
// limit. The slot is a move-only token: whoever holds it last gives it back, on
// every path, including a request thread that never started.
class RequestSlots {
public:
    explicit RequestSlots(std::size_t count) : free_(count) {}
    RequestSlots(const RequestSlots&) = delete;
    RequestSlots& operator=(const RequestSlots&) = delete;

    class Slot {
    public:
        Slot(Slot&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (slots_ != nullptr) {
                slots_->giveBack();
            }
        }

    private:
        friend class RequestSlots;
        explicit Slot(RequestSlots& slots) : slots_(&slots) {}
        RequestSlots* slots_;
    };

    // Waits until a slot is free and takes it.
    Slot take() {
        std::unique_lock<std::mutex> lock(mutex_);
        slotFreed_.wait(lock, [this] { return free_ > 0; });
        --free_;
        return Slot(*this);
    }

private:
    void giveBack() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        slotFreed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable slotFreed_;
    std::size_t free_;
};

}  // namespace glossd
