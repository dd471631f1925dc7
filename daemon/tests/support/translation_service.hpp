#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace glossd::testing {

// A throwaway CA and a server certificate for 127.0.0.1, made with openssl.
struct TestCa {
    explicit TestCa(const TempDir& dir);
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

struct ServiceBehaviour {
    double stallSeconds = 0;
    int status = 200;
    std::optional<std::string> body;         // fixed answer, may be empty
    std::optional<std::size_t> bodyBytes;    // an answer of this many 'x'
    bool echo = false;                       // answer with the request's body
    bool endless = false;                    // a chunked answer that never ends
    bool closeEach = false;                  // close each connection after one answer
    std::optional<double> idleTimeout;       // close connections idle this long (seconds)
    std::optional<int> port;                 // listen here instead of on a free port

    ServiceBehaviour& withStall(double seconds) { stallSeconds = seconds; return *this; }
    ServiceBehaviour& withStatus(int code) { status = code; return *this; }
    ServiceBehaviour& withBody(std::string text) { body = std::move(text); return *this; }
    ServiceBehaviour& withBodyBytes(std::size_t count) { bodyBytes = count; return *this; }
    ServiceBehaviour& echoing() { echo = true; return *this; }
    ServiceBehaviour& endlessly() { endless = true; return *this; }
    ServiceBehaviour& closingEachConnection() { closeEach = true; return *this; }
    ServiceBehaviour& withIdleTimeout(double seconds) { idleTimeout = seconds; return *this; }
    ServiceBehaviour& onPort(int number) { port = number; return *this; }
};

// One request as the service received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    int inFlight = 0;  // requests being served when it arrived, itself included
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(const std::string& name) const;
};

// What the service has seen since it started.
struct ServiceStats {
    int connections = 0;
    int fullHandshakes = 0;  // connections that did not resume a TLS session
    int requests = 0;
};

// The stand-in translation service (tools/translation_service.py) on a free
// loopback port, recording every request.
class TranslationService {
public:
    TranslationService(const TempDir& dir, const TestCa& ca, const ServiceBehaviour& behaviour = {});

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<RecordedRequest> requests() const;
    ServiceStats stats() const;
    // Waits until at least `count` requests have arrived; returns them all.
    std::vector<RecordedRequest> awaitRequests(std::size_t count) const;

private:
    std::string recordFile_;
    std::string statsFile_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A loopback port that nothing listens on.
int unusedPort();

}  // namespace glossd::testing
