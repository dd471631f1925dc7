#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace glossd {

// What the result holds at start-up and after "RESET".
inline constexpr std::string_view kResetPlaceholder = "[\" \"]";

// The one piece of state shared between threads. Every access runs under the one
// result mutex, which stays held for the whole of `use`: a request holds it across
// its network exchange and "RESULT" across its whole send.
class SharedResult {
public:
    template <typename Use>
    decltype(auto) withLock(Use&& use) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<Use>(use)(value_);
    }

private:
    std::mutex mutex_;
    std::string value_{kResetPlaceholder};
};

// The process-wide result.
SharedResult& sharedResult();

}  // namespace glossd
