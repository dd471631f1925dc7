// The daemon's start-up and accept loop.
#pragma once

#include "daemon.hpp"

namespace glossd {

// Start-up and the accept loop. Returns 1 if start-up fails; once listening it
// never returns.
int runDaemon(const DaemonSettings& settings);

}  // namespace glossd
