// Splitting a client's byte stream into lines, each with its "\r" bytes removed.
#include "line_splitter.hpp"

namespace glossd {
namespace {

// Removes every "\r" and "\n" from `line`, keeping the other bytes in order.
std::string cleanLine(std::string_view line) {
    std::string cleaned;
    cleaned.reserve(line.size());
    for (char byte : line) {
        if (byte != '\r' && byte != '\n') {
            cleaned.push_back(byte);
        }
    }
    return cleaned;
}

}  // namespace

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    // Only the new bytes can hold the first line end: the pending ones had none.
    std::size_t searchFrom = pending_.size();
    pending_.append(bytes);

    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (std::size_t end = pending_.find('\n', searchFrom); end != std::string::npos;
         end = pending_.find('\n', lineStart)) {
        lines.push_back(cleanLine(std::string_view(pending_).substr(lineStart, end - lineStart)));
        lineStart = end + 1;
    }
    pending_.erase(0, lineStart);
    return lines;
}

}  // namespace glossd
