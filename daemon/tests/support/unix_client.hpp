#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.hpp"
#include "waiting.hpp"

namespace glossd::testing {

// A client of the relay's Unix stream socket.
class UnixClient {
public:
    explicit UnixClient(const std::string& socketPath);

    static bool canConnect(const std::string& socketPath);

    // Sends all of `bytes`; false if the daemon has closed the connection.
    bool send(std::string_view bytes);
    // Reads until `count` bytes have arrived; nullopt on end of stream or timeout.
    std::optional<std::string> receive(std::size_t count, std::chrono::milliseconds patience = kPatience);
    // Reads through the next "\n" (returned without it).
    std::optional<std::string> receiveLine(std::chrono::milliseconds patience = kPatience);
    // Sends "RESULT" and returns the reply line.
    std::optional<std::string> fetchResult();
    // True once the daemon has closed the connection; bytes that arrive first are skipped.
    bool awaitClosed(std::chrono::milliseconds patience = kPatience);
    // True if nothing arrives within `quiet`.
    bool staysSilent(std::chrono::milliseconds quiet);
    void shutdownSending();
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

private:
    // Waits for readable data; returns bytes read (0 at end of stream), or -1 on timeout/error.
    long readSome(char* buffer, std::size_t size, std::chrono::milliseconds patience);
    // Reads into unread_ until `enough` holds; false on time-out, end or error.
    bool bufferUntil(const std::function<bool()>& enough, std::chrono::milliseconds patience);

    UniqueFd fd_;
    std::string unread_;
};

}  // namespace glossd::testing
