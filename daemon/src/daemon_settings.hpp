#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "translation.hpp"

namespace glossd {

// Everything that differs between the shipped daemon (fixed values) and the copies
// that tests and benchmarks run on private paths.
struct DaemonSettings {
    std::string socketPath;
    ServiceEndpoint endpoint;

    // A client whose unfinished line grows past this is disconnected.
    std::size_t maxPendingInputBytes = 256 * 1024;
    // A "RESULT" reply that cannot make progress for this long is abandoned, so a
    // client that stops reading cannot keep the result mutex.
    std::chrono::milliseconds sendStallLimit{3000};
    // Request threads alive at once; further request lines wait for a free slot.
    std::size_t maxRequestThreads = 8;
    // Small explicit stacks: thousands of idle client threads must fit in a 32-bit
    // address space. Request threads run libcurl and TLS and get more.
    std::size_t clientStackBytes = 64 * 1024;
    std::size_t requestStackBytes = 256 * 1024;
    // Pause after accept fails for lack of descriptors or memory, instead of spinning.
    std::chrono::milliseconds acceptBackoff{100};
};

}  // namespace glossd
