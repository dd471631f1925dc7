// One HTTPS exchange per request line, against the stand-in service on loopback.
#include <set>

#include "relay_fixture.hpp"

namespace glossd::testing {
namespace {

using namespace std::string_literals;

// The request line's ending, here "\r\n", does not reach the service: only the JSON is posted. The
// path, content type and user agent are the ones serviceUrl, the header list and kUserAgent in
// translation.cpp set.
TEST_F(RelayTest, request_as_the_service_sees_it) {
    startRelay();
    UnixClient client = connect();
    ASSERT_TRUE(client.send("{\"text\":\"Guten Tag\",\"to\":\"en\"}\r\n"));
    const auto requests = service->awaitRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/e2/translate/v1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "AI/1.0");
    EXPECT_EQ(request.header("Host"), service->host());
    EXPECT_EQ(request.body, "{\"text\":\"Guten Tag\",\"to\":\"en\"}");
}

TEST_F(RelayTest, body_is_sent_up_to_its_first_zero_byte) {
    startRelay();
    UnixClient client = connect();
    // The "s" suffix makes a std::string that keeps the zero byte and what follows it; a plain
    // literal would end at the zero.
    ASSERT_TRUE(client.send("{\"text\":\"ab\0cd\"}\n"s));
    const auto requests = service->awaitRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{\"text\":\"ab");
    // CURLOPT_POSTFIELDS is set without a size, so libcurl measures the body up to its first zero
    // byte: {"text":"ab is 11 bytes.
    EXPECT_EQ(requests[0].header("Content-Length"), "11");
}

// What one exchange leaves as the shared result.
struct Outcome {
    const char* name;
    ServiceBehaviour behaviour;
    // With systemDefault the CA file is cleared, so CURLOPT_CAINFO is not set and the service's
    // certificate is checked against libcurl's default trust, which this case expects to fail.
    enum class Trust { testCa, systemDefault } trust = Trust::testCa;
    // When set, the host becomes an unused loopback port, so connecting is refused.
    bool serviceRefuses = false;
    std::string result;
};

// Makes gtest show a case by its name rather than by the struct's bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

class ExchangeOutcome : public RelayTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ExchangeOutcome, becomes_the_shared_result) {
    const Outcome& outcome = GetParam();
    startService(outcome.behaviour);
    DaemonOptions options = relayOptions();
    if (outcome.serviceRefuses) {
        options.serviceHost = "127.0.0.1:" + std::to_string(unusedPort());
    }
    if (outcome.trust == Outcome::Trust::systemDefault) {
        options.caFile.clear();
    }
    startDaemon(options);

    UnixClient client = connect();
    ASSERT_TRUE(client.send("{\"text\":\"hello\"}\n"));
    EXPECT_EQ(awaitResultOtherThan(client, kPlaceholder), outcome.result);
}

// The name generator uses each case's name, so the names must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Relay, ExchangeOutcome,
    ::testing::Values(
        Outcome{"answer_body_is_taken_unchanged", ServiceBehaviour().withBody("[\"Good day\", 1]"), {}, false,
                "[\"Good day\", 1]"},
        Outcome{"error_status_with_body_is_stored", ServiceBehaviour().withStatus(500).withBody("{\"error\":\"busy\"}"), {}, false,
                "{\"error\":\"busy\"}"},
        Outcome{"empty_answer_leaves_an_empty_result", ServiceBehaviour().withBody(""), {}, false, ""},
        Outcome{"refused_connection_fails", ServiceBehaviour(), {}, true, kRequestFailed},
        Outcome{"untrusted_certificate_fails", ServiceBehaviour(), Outcome::Trust::systemDefault, false, kRequestFailed},
        Outcome{"service_stalling_past_5_seconds_fails", ServiceBehaviour().withStall(7).withBody("too late"), {}, false,
                kRequestFailed}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The result keeps the answer's own newlines. awaitResultOtherThan reads the first line. The rest
// arrives with one more newline after the answer's own final one.
TEST_F(RelayTest, answer_with_newlines_is_sent_whole) {
    startRelay(ServiceBehaviour().withBody("line one\nline two\n"));
    UnixClient client = connect();
    ASSERT_TRUE(client.send("x\n"));
    service->awaitRequests(1);
    ASSERT_EQ(awaitResultOtherThan(client, kPlaceholder), "line one");
    EXPECT_EQ(client.receive(10), "line two\n\n");
}

TEST_F(RelayTest, failed_exchange_replaces_a_good_result) {
    startService(ServiceBehaviour().echoing());
    startDaemon(relayOptions());
    UnixClient client = connect();
    ASSERT_TRUE(client.send("good\n"));
    ASSERT_EQ(awaitResultOtherThan(client, kPlaceholder), "good");
    // The result is not left at "good": a failed exchange stores kRequestFailedText in its place.
    service.reset();  // with the service gone, the next exchange is refused
    ASSERT_TRUE(client.send("second\n"));
    EXPECT_EQ(awaitResultOtherThan(client, "good"), kRequestFailed);
}

TEST_F(RelayTest, concurrent_requests_run_one_at_a_time) {
    // The 0.3 s stall keeps each exchange open long enough for the others to overlap it if the
    // result mutex did not serialise them.
    startRelay(ServiceBehaviour().withStall(0.3).echoing());
    constexpr int kClients = 4;
    std::vector<UnixClient> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(connect());
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i].send("request " + std::to_string(i) + "\n"));
    }
    const auto requests = service->awaitRequests(kClients);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kClients));
    std::set<std::string> bodies;
    for (const RecordedRequest& request : requests) {
        // inFlight 1 means no other exchange was open at the service when this one arrived.
        EXPECT_EQ(request.inFlight, 1) << request.body << " overlapped another exchange";
        bodies.insert(request.body);
    }
    EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kClients));
    // The last exchange has started and holds the mutex, so this waits for it.
    EXPECT_EQ(clients[0].fetchResult(), requests.back().body);
}

// Requests reuse one kept connection and TLS session, and get over the service
// dropping it.
TEST_F(RelayTest, sequential_requests_keep_one_connection_and_one_handshake) {
    startRelay(ServiceBehaviour().echoing());
    UnixClient client = connect();
    std::string previous = kPlaceholder;
    for (int i = 0; i < 5; ++i) {
        const std::string body = "request " + std::to_string(i);
        ASSERT_TRUE(client.send(body + "\n"));
        ASSERT_EQ(awaitResultOtherThan(client, previous), body);
        previous = body;
    }
    const ServiceStats stats = service->stats();
    EXPECT_EQ(stats.requests, 5);
    // One connection and one handshake come from the share handle's connection cache alone, since
    // TLS sessions are not cached for resuming.
    EXPECT_EQ(stats.connections, 1);
    EXPECT_EQ(stats.fullHandshakes, 1);
}

TEST_F(RelayTest, next_request_succeeds_after_the_service_drops_the_connection) {
    const struct {
        const char* what;
        bool restart;  // else the service closes the idle connection itself
    } cases[] = {{"idle connection closed by the service", false}, {"service restarted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An idle timeout of 60 s keeps the service from closing the connection itself in the
        // restart case. 0.3 s makes it close the connection in the other case.
        ServiceBehaviour behaviour = ServiceBehaviour().echoing().withIdleTimeout(c.restart ? 60 : 0.3);
        startRelay(behaviour);
        UnixClient client = connect();
        ASSERT_TRUE(client.send("first\n"));
        ASSERT_EQ(awaitResultOtherThan(client, kPlaceholder), "first");
        if (c.restart) {
            const int port = service->port();
            service.reset();
            // The service comes back on the same port, so the daemon's URL still reaches it. The
            // kept connection is dead, so the exchange retries on a new connection.
            startService(behaviour.onPort(port));
        } else {
            ASSERT_TRUE(eventually([&] { return service->stats().connections == 1; }));
            // 800 ms is well past the 0.3 s idle timeout, so the kept connection is closed before
            // "second" is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the idle timeout
        }
        ASSERT_TRUE(client.send("second\n"));
        EXPECT_EQ(awaitResultOtherThan(client, "first"), "second");
        // Stops the service and the daemon so that the next case's startRelay begins from nothing.
        TearDown();
        daemon.reset();
    }
}

}  // namespace
}  // namespace glossd::testing
