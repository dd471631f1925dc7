#include "log.hpp"

#include <cstdio>
#include <string>
#include <system_error>

namespace glossd {
namespace {

void writeLine(std::FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

void writeStdoutLine(std::string_view text) { writeLine(stdout, text); }

void writeStderrLine(std::string_view text) { writeLine(stderr, text); }

void reportSystemError(std::string_view what, int errorNumber) {
    // system_category's message is strerror's text, fetched thread-safely.
    std::string line(what);
    line += ": ";
    line += std::system_category().message(errorNumber);
    writeStderrLine(line);
}

}  // namespace glossd
