// The line protocol on the socket, against the daemon core in a process of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "relay_fixture.hpp"

namespace glossd::testing {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

// Each test gets a fresh translation service and a daemon that is listening before the body runs.
// The inherited TearDown then checks that the daemon is still alive with a clean stderr.
class Protocol : public RelayTest {
protected:
    void SetUp() override { startRelay(); }
};

// kPlaceholder is five characters, so receive(6) takes the reply with its newline, and the silence
// check shows that nothing follows it.
TEST_F(Protocol, result_before_any_request_is_the_placeholder) {
    UnixClient client = connect();
    ASSERT_TRUE(client.send("RESULT\n"));
    EXPECT_EQ(client.receive(6), kPlaceholder + "\n");
    EXPECT_TRUE(client.staysSilent(milliseconds(100))) << "exactly six bytes";
}

// Each spelling still counts as RESULT: a CR is dropped wherever it stands, and a line may arrive
// in several reads. Each case uses a new connection.
TEST_F(Protocol, spellings_of_result_that_are_the_command) {
    const struct {
        const char* what;
        std::vector<std::string> writes;
    } cases[] = {
        {"CR LF ending", {"RESULT\r\n"}},
        {"CR between letters", {"RES\rULT\n"}},
        {"split across two writes", {"RES", "ULT\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnixClient client = connect();
        for (const std::string& bytes : c.writes) {
            ASSERT_TRUE(client.send(bytes));
            std::this_thread::sleep_for(milliseconds(20));  // let the daemon read each part alone
        }
        EXPECT_EQ(client.receiveLine(), kPlaceholder);
    }
    // None of them reached the service: the next request is the first it sees.
    UnixClient marker = connect();
    ASSERT_TRUE(marker.send("marker\n"));
    const auto requests = service->awaitRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "marker");
}

// Commands match only exactly: they are case sensitive and not trimmed. A zero byte ends the body,
// and an empty line is still relayed, with an empty body.
TEST_F(Protocol, lines_that_only_look_like_commands_are_request_bodies) {
    const struct {
        const char* what;
        std::string line;
        std::string bodyAtService;
    } cases[] = {
        {"lower case", "result\n", "result"},
        {"blank before", " RESULT\n", " RESULT"},
        {"blank after", "RESET \n", "RESET "},
        {"zero byte inside, body cut there", "RES\0ULT\n"s, "RES"},
        {"empty line", "\n", ""},
        {"CR LF alone", "\r\n", ""},
    };
    UnixClient client = connect();
    // One connection serves all cases, so after case i the service has recorded i + 1 requests:
    // the fourth case (i = 3) waits for four and expects "RES" at index 3.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(client.send(cases[i].line));
        const auto requests = service->awaitRequests(i + 1);
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].body, cases[i].bodyAtService);
        EXPECT_TRUE(client.staysSilent(milliseconds(50))) << "a request gets no reply";
    }
}

// Both commands arrive in one read and run in order, so RESULT sees the result that RESET has
// already cleared, not the translation.
TEST_F(Protocol, reset_and_result_in_one_write_run_in_order) {
    UnixClient client = connect();
    ASSERT_TRUE(client.send("hello\n"));
    service->awaitRequests(1);
    ASSERT_EQ(awaitResultOtherThan(client, kPlaceholder), "[\"translated: hello\"]");

    ASSERT_TRUE(client.send("RESET\nRESULT\n"));
    EXPECT_EQ(client.receive(6), kPlaceholder + "\n");
}

// The result is global: `reader` sent no request yet gets `requester`'s translation, with the
// whole line's quotes escaped in the reply.
TEST_F(Protocol, result_is_shared_between_clients) {
    UnixClient requester = connect();
    UnixClient reader = connect();
    ASSERT_TRUE(requester.send("{\"text\":\"Guten Tag\"}\n"));
    service->awaitRequests(1);
    EXPECT_EQ(awaitResultOtherThan(reader, kPlaceholder), R"(["translated: {\"text\":\"Guten Tag\"}"])");
}

// An unterminated "RESULT" at end of stream is dropped: no reply, only the disconnect report.
TEST_F(Protocol, unfinished_line_at_close_is_dropped) {
    UnixClient client = connect();
    ASSERT_TRUE(client.send("RESULT"));
    client.shutdownSending();
    EXPECT_TRUE(client.awaitClosed());
    EXPECT_FALSE(client.receive(1, milliseconds(0))) << "nothing was sent back";
    ASSERT_TRUE(eventually([&] { return daemon->standardOutput() == "Client disconnected\n"; }))
        << daemon->standardOutput();
}

TEST_F(Protocol, each_closing_client_is_reported_once) {
    for (int i = 0; i < 3; ++i) {
        UnixClient client = connect();
        ASSERT_TRUE(client.send("RESET\n"));
        client.close();
    }
    ASSERT_TRUE(eventually([&] {
        return countOccurrences(daemon->standardOutput(), "Client disconnected\n") == 3;
    }));
    // Gives any late duplicate report time to appear before the exact comparison.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(daemon->standardOutput(), "Client disconnected\nClient disconnected\nClient disconnected\n");
}

TEST_F(Protocol, read_error_ends_the_session_without_a_disconnect_report) {
    UnixClient client = connect();
    ASSERT_TRUE(client.send("RESULT\n"));
    // Waits up to 20 s for the reply to arrive, so the close below happens with it unread.
    pollfd replied{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&replied, 1, 20000), 1);
    // Closing with the reply unread resets the connection: the daemon's read fails.
    client.close();
    ASSERT_TRUE(eventually([&] { return !daemon->standardError().empty(); }));
    EXPECT_EQ(daemon->standardError(), "Error reading from socket: Connection reset by peer\n");
    // A read error gets only the stderr line, not "Client disconnected", and the next client is
    // still served.
    EXPECT_EQ(daemon->standardOutput(), "");
    UnixClient next = connect();
    EXPECT_EQ(next.fetchResult(), kPlaceholder);
}

// Start-up, without the fixture's daemon.
class StartUp : public RelayTest {};

TEST_F(StartUp, a_left_over_socket_file_is_replaced) {
    startService();
    const std::string path = dir.file("relay.sock");
    {
        // What a killed daemon leaves behind: a bound socket file nobody listens on.
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed, and copying at most one byte less than the buffer keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // This passes only if the daemon can bind and listen despite the existing socket file.
    startDaemon(relayOptions());
    UnixClient client = connect();
    EXPECT_EQ(client.fetchResult(), kPlaceholder);
}

// "gone" is never created, so binding inside it fails with ENOENT. Port 1 is never contacted.
TEST_F(StartUp, bind_failure_exits_with_status_1) {
    TempDir elsewhere;
    const std::string missingDirectory = elsewhere.file("gone");
    // Run through ChildProcess directly, so that wait() yields the exit status. There is no file
    // limit and no extra environment.
    ChildProcess glossd({GLOSSD_TEST_DAEMON, missingDirectory + "/relay.sock", "127.0.0.1:1"},
                        {dir.file("out"), dir.file("err"), std::nullopt});
    EXPECT_EQ(glossd.wait(), 1);
    EXPECT_EQ(readFile(dir.file("err")), "bind failed: No such file or directory\n");
}

}  // namespace
}  // namespace glossd::testing
