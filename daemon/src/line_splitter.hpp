// Splitting a client's byte stream into lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace glossd {

// Turns a client's byte stream into cleaned lines: each line ends at "\n", and
// every "\r" and "\n" is removed from it. Bytes after the last "\n" wait for the
// next call. Pure: no descriptors, no threads.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxPendingBytes) : maxPendingBytes_(maxPendingBytes) {}

    // Appends `bytes` and returns the lines they complete, in order.
    std::vector<std::string> feed(std::string_view bytes);

    // True once the unfinished line holds more than maxPendingBytes: the client is
    // sending a line longer than we are willing to keep.
    bool overflowed() const { return pending_.size() > maxPendingBytes_; }

    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::size_t maxPendingBytes_;
    std::string pending_;
};

}  // namespace glossd
