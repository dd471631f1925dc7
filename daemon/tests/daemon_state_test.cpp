// The daemon's shared state on its own: the request slots and the shared result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "daemon.hpp"

namespace glossd {
namespace {

using namespace std::chrono_literals;

TEST(RequestSlots, a_slot_goes_back_once_whoever_holds_it_last) {
    RequestSlots slots(1);
    std::optional<RequestSlots::Slot> held(slots.take());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        RequestSlots::Slot second = slots.take();
        taken = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(taken) << "no slot is free";
    {
        RequestSlots::Slot moved(std::move(*held));
        held.reset();  // a moved-from token gives nothing back
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(taken);
    }  // the last holder does
    waiter.join();
    EXPECT_TRUE(taken);
    RequestSlots::Slot again = slots.take();  // and the waiter's slot came back too
}

// Many threads taking and giving back a few slots: every one of them gets through
// (no lost wake-up), and never more than the count hold a slot at once.
TEST(RequestSlots, stress_loses_no_wake_up_and_never_overcommits) {
    constexpr int kSlots = 2;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    RequestSlots slots(kSlots);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const RequestSlots::Slot slot = slots.take();
                const int now = ++holding;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                --holding;
            }
            ++done;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (done < kThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(done, kThreads) << "a thread is still asleep with slots free";
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(most, kSlots);
    EXPECT_GE(most, 1);
}

// A result of a megabyte replaced by a short one (a short answer, or "RESET") must
// not keep the megabyte reserved until the next large answer.
TEST(SharedResult, a_short_new_value_gives_a_large_ones_memory_back) {
    for (const std::string& next : {std::string(kResetPlaceholder), std::string(100, 'y')}) {
        SCOPED_TRACE(next.size());
        std::string value(1024 * 1024, 'x');
        SharedResult::replace(value, std::string(next));
        EXPECT_EQ(value, next);
        EXPECT_LT(value.capacity(), 1024u);
    }
}

}  // namespace
}  // namespace glossd
