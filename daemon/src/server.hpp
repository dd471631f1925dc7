#pragma once

#include "daemon_settings.hpp"

namespace glossd {

// Start-up and the accept loop. Returns 1 if start-up fails; once listening it
// never returns.
int runDaemon(const DaemonSettings& settings);

}  // namespace glossd
