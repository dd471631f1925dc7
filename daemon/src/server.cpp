#include "server.hpp"

#include <curl/curl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "client_session.hpp"
#include "detached_thread.hpp"
#include "log.hpp"
#include "unique_fd.hpp"

namespace glossd {
namespace {

constexpr int kListenBacklog = 3;

// Failures that waiting can cure; retrying at once would only spin a core.
bool isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void startClientSession(const std::shared_ptr<DaemonContext>& daemon, UniqueFd client) {
    const int fd = client.get();
    const int error = startDetachedThread(daemon->settings.clientStackBytes,
                                          [daemon, fd] { handleClient(daemon, UniqueFd(fd)); });
    if (error != 0) {
        // Only this client is turned away: `client` closes its descriptor.
        reportSystemError("client thread", error);
        return;
    }
    client.release();  // the session thread owns it now
}

// glibc gives busy threads malloc arenas of their own, each reserving address space
// (64 MiB apiece on 64-bit systems): with a thousand client threads that outweighs
// their stacks many times over. Our threads mostly sleep and requests run one at a
// time, so one arena is enough.
void keepOneMallocArena() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int runDaemon(const DaemonSettings& settings) {
    keepOneMallocArena();
    curl_global_init(CURL_GLOBAL_ALL);
    // Writes to a peer that has gone must fail with EPIPE, never end the process;
    // this also covers writes made inside libcurl and the TLS library.
    std::signal(SIGPIPE, SIG_IGN);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!listener) {
        reportSystemError("socket failed", errno);
        return 1;
    }
    ::unlink(settings.socketPath.c_str());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, settings.socketPath.c_str(), sizeof address.sun_path - 1);
    address.sun_path[sizeof address.sun_path - 1] = '\0';
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        reportSystemError("bind failed", errno);
        return 1;
    }
    if (::listen(listener.get(), kListenBacklog) < 0) {
        reportSystemError("listen", errno);
        return 1;
    }

    auto daemon = std::make_shared<DaemonContext>(settings);
    // The peer's address is never looked at; accept just needs somewhere to put it.
    socklen_t addressLength = sizeof address;
    for (;;) {
        const int fd = ::accept(listener.get(), reinterpret_cast<sockaddr*>(&address), &addressLength);
        if (fd < 0) {
            const int error = errno;
            reportSystemError("accept", error);
            if (isResourceShortage(error)) {
                std::this_thread::sleep_for(settings.acceptBackoff);
            }
            continue;
        }
        startClientSession(daemon, UniqueFd(fd));
    }
}

}  // namespace glossd
