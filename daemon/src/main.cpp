// glossd: relays translation requests from local clients on a Unix socket to the
// translation service over HTTPS. No arguments, no environment, no configuration:
// the service host and CA bundle are fixed when the program is built.
#include <cstdio>
#include <new>

#include "daemon.hpp"
#include "glossd_build_settings.hpp"

int main() try {
    glossd::DaemonSettings settings;
    settings.socketPath = "/tmp/ai.socket";
    settings.endpoint.url = glossd::serviceUrl(GLOSSD_SERVICE_HOST);
    settings.endpoint.caFile = GLOSSD_CA_FILE;
    return glossd::runDaemon(settings);
} catch (const std::bad_alloc&) {
    std::fputs("start-up: Cannot allocate memory\n", stderr);
    return 1;
}
