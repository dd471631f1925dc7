#pragma once

#include <cstddef>
#include <functional>

namespace glossd {

// Starts `job` on a new thread that is detached from the start and has a stack of
// `stackBytes`. Returns 0, or the error number pthread_create gave; on failure
// `job` is destroyed without running.
int startDetachedThread(std::size_t stackBytes, std::function<void()> job);

}  // namespace glossd
