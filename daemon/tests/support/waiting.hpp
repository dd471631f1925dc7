#pragma once

#include <chrono>
#include <thread>

namespace glossd::testing {

// Generous guard against hangs; never a statement about speed.
inline constexpr std::chrono::seconds kPatience{20};

// Polls `condition` until it holds or `patience` runs out; returns its last value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace glossd::testing
