#pragma once

#include <memory>

#include "daemon_settings.hpp"
#include "request_slots.hpp"
#include "unique_fd.hpp"

namespace glossd {

// What every client and request thread of one daemon shares besides the result.
// Held by shared_ptr, so a request thread may outlive the client that started it.
struct DaemonContext {
    explicit DaemonContext(const DaemonSettings& daemonSettings)
        : settings(daemonSettings), requestSlots(daemonSettings.maxRequestThreads) {}

    const DaemonSettings settings;
    RequestSlots requestSlots;
};

// Serves one connection until the client closes it or an error ends it: reads,
// splits lines and acts on "RESULT", "RESET" and request lines.
void handleClient(const std::shared_ptr<DaemonContext>& daemon, UniqueFd client);

}  // namespace glossd
