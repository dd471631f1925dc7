#pragma once

#include <string_view>

namespace glossd {

// Each line goes out in one stdio call under the stream's lock, so lines written
// by different threads never interleave.
void writeStdoutLine(std::string_view text);
void writeStderrLine(std::string_view text);

// What perror prints ("what: <system message>"), for an error number handed over
// explicitly: callers read errno right after the failing call, or pass the code a
// pthread function returned.
void reportSystemError(std::string_view what, int errorNumber);

}  // namespace glossd
