// What the line splitter must do with any byte stream cut into any reads: the
// check behind the libFuzzer target, and behind the unit test that replays the
// fuzz corpus in every build. Header only, so the fuzz project (built on its own
// with clang) and the tests share it without a library.
//
// A fuzz input is read as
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line_splitter.hpp"

namespace glossd::oracle {

// A fuzz input taken apart: the bound, and the reads in order (a last chunk
// shorter than its length byte says is taken as it is).
struct SplitInput {
    std::size_t bound = 0;
    std::vector<std::string_view> chunks;
};

inline SplitInput parseSplitInput(std::string_view data) {
    SplitInput input;
    if (data.empty()) {
        return input;
    }
    input.bound = static_cast<unsigned char>(data.front());
    data.remove_prefix(1);
    while (!data.empty()) {
        const std::size_t length = static_cast<unsigned char>(data.front());
        data.remove_prefix(1);
        input.chunks.push_back(data.substr(0, length));
        data.remove_prefix(input.chunks.back().size());
    }
    return input;
}

// The plain reading of a byte stream: complete lines, "\r" removed.
inline std::vector<std::string> expectedLines(std::string_view stream) {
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

inline std::size_t bytesAfterLastLineEnd(std::string_view stream) {
    const std::size_t end = stream.rfind('\n');
    return end == std::string_view::npos ? stream.size() : stream.size() - end - 1;
}

// Feeds `chunks` to a splitter bounded by `bound`, as a session would, stopping
// once it overflows. Returns what went wrong, or nullptr if nothing did.
inline const char* checkSplit(std::size_t bound, const std::vector<std::string_view>& chunks) {
    LineSplitter splitter(bound);
    std::string fed;
    std::vector<std::string> lines;
    for (const std::string_view chunk : chunks) {
        fed.append(chunk);
        for (std::string& line : splitter.feed(chunk)) {
            lines.push_back(std::move(line));
        }
        if (splitter.pendingBytes() != bytesAfterLastLineEnd(fed)) {
            return "pending bytes are not the bytes after the last line end";
        }
        if (splitter.pendingBytes() > bound + chunk.size()) {
            return "unfinished line grew past the bound by more than one read";
        }
        if (splitter.overflowed() != (splitter.pendingBytes() > bound)) {
            return "overflow reported wrongly";
        }
        if (splitter.overflowed()) {
            break;  // the session disconnects here
        }
    }
    if (lines != expectedLines(fed)) {
        return "lines differ from the plain split of the input";
    }
    return nullptr;
}

}  // namespace glossd::oracle
