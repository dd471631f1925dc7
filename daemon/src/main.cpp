// glossd: relays translation requests from local clients on a Unix socket to the
// translation service over HTTPS. No arguments, no environment, no configuration:
// the service host and CA bundle are fixed when the program is built.
#include <cerrno>
#include <new>

#include "server.hpp"
#include "glossd_build_settings.hpp"
#include "log.hpp"
#include "translation.hpp"

int main() try {
    glossd::DaemonSettings settings;
    settings.socketPath = "/tmp/ai.socket";
    settings.endpoint.url = glossd::serviceUrl(GLOSSD_SERVICE_HOST);
    settings.endpoint.caFile = GLOSSD_CA_FILE;
    return glossd::runDaemon(settings);
} catch (const std::bad_alloc&) {
    glossd::reportSystemError("start-up", ENOMEM);
    return 1;
}
