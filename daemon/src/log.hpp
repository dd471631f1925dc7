// Whole lines on standard output and standard error.
#pragma once

#include <initializer_list>
#include <string_view>

namespace glossd {

// Lines on standard output and standard error. Each line is made of `parts`
// joined, written whole and never interleaved with another. Until startLogWriters
// has run, lines are written at once; after it, they are queued for a writer
// thread per stream, so a stream nobody reads never blocks the thread that logs.
// While a stream's queue is full, further lines are dropped and counted, and the
// count is written as "Log lines dropped: N" on standard error once there is room.
// Logging never allocates and never throws.
void writeStdoutLine(std::initializer_list<std::string_view> parts) noexcept;
void writeStderrLine(std::initializer_list<std::string_view> parts) noexcept;

// What perror prints ("what: <system message>"), for an error number handed over
// explicitly: callers read errno right after the failing call, or pass the code a
// pthread function returned.
void reportSystemError(std::string_view what, int errorNumber) noexcept;

// Starts the two writer threads. Returns 0, or the error number of the failure.
int startLogWriters() noexcept;

}  // namespace glossd
