// The daemon with its socket path, service host and CA bundle taken from the
// command line, so tests and benchmarks can run many copies side by side without
// touching the fixed socket path of an installed glossd.
//
//   glossd-configurable SOCKET_PATH SERVICE_HOST [CA_FILE] [--OPTION=VALUE ...]
//
// Options (to provoke failures and limits sooner): --client-stack-bytes,
// --request-stack-bytes, --reply-deadline-ms, --connection-lifetime-s.
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "server.hpp"
#include "log.hpp"
#include "translation.hpp"

namespace {

// Copying into std::string gives strtoull a terminated string, which a string_view need not be. An
// empty value or trailing junk fails: "250" gives 250, while "" or "25x" is rejected.
bool parseSize(std::string_view text, std::size_t& value) {
    const std::string digits(text);
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') {
        return false;
    }
    value = static_cast<std::size_t>(parsed);
    return true;
}

// The option must carry "=VALUE", so a bare "--client-stack-bytes" or an unknown name returns
// false.
bool applyOption(std::string_view option, glossd::DaemonSettings& settings) {
    const auto equals = option.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (name == "--client-stack-bytes") {
        return parseSize(value, settings.clientStackBytes);
    }
    if (name == "--request-stack-bytes") {
        return parseSize(value, settings.requestStackBytes);
    }
    if (name == "--reply-deadline-ms") {
        std::size_t milliseconds = 0;
        const bool parsed = parseSize(value, milliseconds);
        // The field is assigned even when parsing fails, but main then exits with status 2 before
        // using it.
        settings.replyDeadline = std::chrono::milliseconds(milliseconds);
        return parsed;
    }
    if (name == "--connection-lifetime-s") {
        std::size_t seconds = 0;
        const bool parsed = parseSize(value, seconds);
        settings.connectionLifetime = std::chrono::seconds(seconds);
        return parsed;
    }
    return false;
}

}  // namespace

// The function-try-block also covers runDaemon, so an allocation failure there ends with status 1,
// while usage errors end with status 2.
int main(int argc, char** argv) try {
    std::vector<std::string_view> positional;
    glossd::DaemonSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Options may come before, between or after the positional arguments.
        if (argument.starts_with("--")) {
            if (!applyOption(argument, settings)) {
                std::fprintf(stderr, "unknown or malformed option: %s\n", argv[i]);
                return 2;
            }
        } else {
            positional.push_back(argument);
        }
    }
    // SOCKET_PATH and SERVICE_HOST are required and CA_FILE is optional, so the count must be 2 or
    // 3.
    if (positional.size() < 2 || positional.size() > 3) {
        std::fputs("usage: glossd-configurable SOCKET_PATH SERVICE_HOST [CA_FILE] [--OPTION=VALUE ...]\n",
                   stderr);
        return 2;
    }
    settings.socketPath = positional[0];
    // sun_path needs a terminating NUL, so a path whose length equals the array size is rejected.
    if (settings.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        std::fputs("socket path too long\n", stderr);
        return 2;
    }
    settings.endpoint.url = glossd::serviceUrl(positional[1]);
    if (positional.size() == 3) {
        // Without CA_FILE, caFile keeps whatever DaemonSettings starts with.
        settings.endpoint.caFile = positional[2];
    }
    return glossd::runDaemon(settings);
} catch (const std::bad_alloc&) {
    glossd::reportSystemError("start-up", ENOMEM);
    return 1;
}
