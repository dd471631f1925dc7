/*
 * Starts the translation service script as a child process, using the interpreter named by
 * GLOSSD_TEST_PYTHON, and reads back the files it writes into the test directory. TestCa runs the
 * script's make-ca step once and keeps the three PEM paths. TranslationService turns a
 * ServiceBehaviour into command-line flags and learns its port from the first line of the child's
 * standard output. After that it parses the tab-separated request log and the stats file on
 * demand. Both readers re-read the whole file on each call, so tests can poll them while the
 * service is still running.
 */
#include "translation_service.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "waiting.hpp"

namespace glossd::testing {
namespace {

// Reads two hex digits per byte, so a six-digit field gives three bytes; with an odd length the
// last digit is dropped, because the loop needs i + 1 < size.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Splits on tabs only; getline yields no field after a trailing tab, so "a\tb\t" gives two fields
// and an empty line gives none.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

// The paths are only named here; the files exist once the make-ca step below has succeeded.
TestCa::TestCa(const TempDir& dir)
    : caFile(dir.file("ca.pem")), certFile(dir.file("server.pem")), keyFile(dir.file("server-key.pem")) {
    // Blocks until the script exits; its stderr goes to make-ca.err in the same directory, and
    // that text is put into the exception on a non-zero exit.
    ChildProcess maker({GLOSSD_TEST_PYTHON, GLOSSD_TEST_SERVICE_SCRIPT, "make-ca", dir.path().string()},
                       {dir.file("make-ca.out"), dir.file("make-ca.err"), std::nullopt});
    if (maker.wait() != 0) {
        throw std::runtime_error("making the test CA failed: " + readFile(dir.file("make-ca.err")));
    }
}

// The comparison is exact and the first match wins, so case matters and a repeated header yields
// only its first value.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

TranslationService::TranslationService(const TempDir& dir, const TestCa& ca,
                                       const ServiceBehaviour& behaviour)
    : recordFile_(dir.file("service-requests.tsv")), statsFile_(dir.file("service-stats")) {
    // The status is always passed; each other flag is added only when its behaviour field is set.
    std::vector<std::string> argv{GLOSSD_TEST_PYTHON, GLOSSD_TEST_SERVICE_SCRIPT, "serve",
                                  "--cert", ca.certFile, "--key", ca.keyFile,
                                  "--record", recordFile_, "--stats", statsFile_,
                                  "--status", std::to_string(behaviour.status)};
    // A zero or negative stall adds no flag at all.
    if (behaviour.stallSeconds > 0) {
        argv.insert(argv.end(), {"--stall", std::to_string(behaviour.stallSeconds)});
    }
    // An empty body still passes --body with an empty value, which differs from leaving the body
    // unset.
    if (behaviour.body) {
        argv.insert(argv.end(), {"--body", *behaviour.body});
    }
    if (behaviour.bodyBytes) {
        argv.insert(argv.end(), {"--body-bytes", std::to_string(*behaviour.bodyBytes)});
    }
    if (behaviour.echo) {
        argv.push_back("--echo");
    }
    if (behaviour.endless) {
        argv.push_back("--endless");
    }
    if (behaviour.closeEach) {
        argv.push_back("--close");
    }
    if (behaviour.idleTimeout) {
        argv.insert(argv.end(), {"--idle-timeout", std::to_string(*behaviour.idleTimeout)});
    }
    if (behaviour.port) {
        argv.insert(argv.end(), {"--port", std::to_string(*behaviour.port)});
    }
    const std::string out = dir.file("service.out");
    const std::string err = dir.file("service.err");
    process_ = std::make_unique<ChildProcess>(argv, ChildOptions{out, err, std::nullopt});
    // Waits until stdout holds a complete line or the child has exited, so a service that dies at
    // start-up ends the wait at once instead of after kPatience.
    const bool listening = eventually([&] {
        const std::string text = readFile(out);
        return text.find('\n') != std::string::npos || !process_->running();
    });
    const std::string text = readFile(out);
    // rfind with position 0 is a prefix test; a timeout, an early exit or any other first line
    // throws with the service's stderr.
    if (!listening || text.rfind("listening on ", 0) != 0) {
        throw std::runtime_error("translation service did not start: " + readFile(err));
    }
    // stoi reads the leading digits and stops at the first non-digit, so "listening on 43817\n"
    // gives port 43817.
    port_ = std::stoi(text.substr(std::string("listening on ").size()));
}

std::vector<RecordedRequest> TranslationService::requests() const {
    std::vector<RecordedRequest> requests;
    const std::string records = readFile(recordFile_);
    // A line without its "\n" is still being written: not a request yet.
    for (std::size_t start = 0, end; (end = records.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto fields = splitFields(records.substr(start, end - start));
        // A line with fewer than three fields cannot name a method, path and count, so it is
        // skipped rather than thrown on.
        if (fields.size() < 3) {
            continue;
        }
        RecordedRequest request;
        request.method = fields[0];
        request.path = fields[1];
        request.inFlight = std::stoi(fields[2]);
        // Field 3 is the hex-encoded body; a record without it gets an empty body.
        request.body = fields.size() > 3 ? fromHex(fields[3]) : "";
        for (std::size_t i = 4; i < fields.size(); ++i) {
            // A header field without ": " becomes a name equal to the whole field with an empty
            // value, since substr(0, npos) takes everything.
            const auto colon = fields[i].find(": ");
            request.headers.emplace_back(fields[i].substr(0, colon),
                                         colon == std::string::npos ? "" : fields[i].substr(colon + 2));
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

// The file holds whitespace-separated name and value pairs; unknown names are ignored, a later
// pair overwrites an earlier one, and reading stops at the first value that is not an integer.
ServiceStats TranslationService::stats() const {
    ServiceStats stats;
    std::istringstream lines(readFile(statsFile_));
    std::string name;
    for (int value; lines >> name >> value;) {
        if (name == "connections") {
            stats.connections = value;
        } else if (name == "full_handshakes") {
            stats.fullHandshakes = value;
        } else if (name == "requests") {
            stats.requests = value;
        }
    }
    return stats;
}

std::vector<RecordedRequest> TranslationService::awaitRequests(std::size_t count) const {
    std::vector<RecordedRequest> seen;
    // The result of eventually is ignored, so on timeout this returns whatever was last read,
    // possibly fewer than count; callers must check the size.
    eventually([&] {
        seen = requests();
        return seen.size() >= count;
    });
    return seen;
}

int unusedPort() {
    // Bind to port 0 to get a free port, then let it go: connections to it are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // With port 0 in the address, bind lets the kernel choose the port, and getsockname then
    // reports it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    // The port is still in network byte order in the address, so ntohs converts it before
    // returning.
    return ntohs(address.sin_port);
}

}  // namespace glossd::testing
