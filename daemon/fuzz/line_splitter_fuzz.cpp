// libFuzzer target for the line splitter. The input is read as
//
//   [bound] ([length] [length bytes])...
//
// one byte for the pending-input bound, then chunks of up to 255 bytes each, fed in
// turn as a client's reads would be. A client is disconnected once its unfinished
// line passes the bound, so feeding stops there, as the session does.
//
// Whatever the chunking, the lines must equal the split at "\n" of everything fed,
// with every "\r" removed; the pending bytes must be exactly those after the last
// "\n"; and the unfinished line can pass the bound by no more than one read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "line_splitter.hpp"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "line splitter: %s\n", what);
    std::abort();
}

// The plain reading of a byte stream: complete lines, "\r" removed.
std::vector<std::string> expectedLines(std::string_view stream) {
    std::vector<std::string> lines;
    std::string line;
    for (char byte : stream) {
        if (byte == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (byte != '\r') {
            line.push_back(byte);
        }
    }
    return lines;
}

std::size_t bytesAfterLastLineEnd(std::string_view stream) {
    const std::size_t end = stream.rfind('\n');
    return end == std::string_view::npos ? stream.size() : stream.size() - end - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t bound = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    glossd::LineSplitter splitter(bound);
    std::string fed;
    std::vector<std::string> lines;
    while (!input.empty()) {
        const std::size_t length = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        const std::string_view chunk = input.substr(0, length);
        input.remove_prefix(chunk.size());

        fed.append(chunk);
        for (std::string& line : splitter.feed(chunk)) {
            lines.push_back(std::move(line));
        }
        if (splitter.pendingBytes() != bytesAfterLastLineEnd(fed)) {
            fail("pending bytes are not the bytes after the last line end");
        }
        if (splitter.pendingBytes() > bound + chunk.size()) {
            fail("unfinished line grew past the bound by more than one read");
        }
        if (splitter.overflowed() != (splitter.pendingBytes() > bound)) {
            fail("overflow reported wrongly");
        }
        if (splitter.overflowed()) {
            break;  // the session disconnects here
        }
    }
    if (lines != expectedLines(fed)) {
        fail("lines differ from the plain split of the input");
    }
    return 0;
}
