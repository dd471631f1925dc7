// The daemon's settings and its state shared between threads: the result and
// the request slots.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "request_slots.hpp"

namespace glossd {

// What the result holds at start-up and after "RESET".
inline constexpr std::string_view kResetPlaceholder = "[\" \"]";

// Where request bodies are posted. An empty caFile keeps libcurl's default trust store.
struct ServiceEndpoint {
    std::string url;
    std::string caFile;
};

// Everything that differs between the shipped daemon (fixed values) and the copies
// that tests and benchmarks run on private paths.
struct DaemonSettings {
    std::string socketPath;
    ServiceEndpoint endpoint;

    // A client whose unfinished line grows past this is disconnected.
    std::size_t maxPendingInputBytes = 256 * 1024;
    // A "RESULT" reply that makes no progress for sendStallLimit, or is not sent
    // whole within replyDeadline, is abandoned: a client that reads slowly or not at
    // all cannot keep the result mutex.
    std::chrono::milliseconds sendStallLimit{3000};
    std::chrono::milliseconds replyDeadline{10000};
    // Larger answers fail the exchange as soon as they pass this, so a service
    // cannot make us hold more than this much of an answer.
    std::size_t maxAnswerBytes = 1024 * 1024;
    // Request threads alive at once; further request lines wait for a free slot.
    std::size_t maxRequestThreads = 8;
    // Small explicit stacks: thousands of idle client threads must fit in a 32-bit
    // address space. Request threads run libcurl and TLS and get more. Both are
    // raised to the platform's minimum where that is larger.
    std::size_t clientStackBytes = 64 * 1024;
    std::size_t requestStackBytes = 256 * 1024;
    // A connection to the service is not used for new requests once this old, so
    // that a service that moves to another address is followed within minutes.
    std::chrono::seconds connectionLifetime{300};
    // Pause after accept fails for lack of descriptors or memory, instead of spinning.
    std::chrono::milliseconds acceptBackoff{100};
};

// The one value shared between client and request threads. Every access holds the
// result mutex for the whole of `use`: a request holds it across its network
// exchange and "RESULT" across its whole send.
class SharedResult {
public:
    template <typename Use>
    decltype(auto) withLock(Use&& use) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<Use>(use)(value_);
    }

    // Replaces the value whole. A large old value's memory goes back at once rather
    // than staying reserved under a short new one. Call with the mutex held.
    static void replace(std::string& value, std::string&& next) noexcept {
        value = std::move(next);
        value.shrink_to_fit();
    }

private:
    std::mutex mutex_;
    std::string value_{kResetPlaceholder};
};

// The daemon's state: its settings, the shared result and the request slots. It
// lives as long as the accept loop, that is, until the process ends.
struct Daemon {
    explicit Daemon(const DaemonSettings& daemonSettings)
        : settings(daemonSettings), requestSlots(daemonSettings.maxRequestThreads) {}

    const DaemonSettings settings;
    SharedResult result;
    RequestSlots requestSlots;
};

}  // namespace glossd
