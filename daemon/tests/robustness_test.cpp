// What one misbehaving client, or a shortage of resources, may cost: never the
// process, never the other clients.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "relay_fixture.hpp"

namespace glossd::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxPendingInput = 256 * 1024;  // the daemon's documented bound
constexpr int kMaxRequestThreads = 8;                // likewise

TEST_F(RelayTest, client_gone_before_its_reply_takes_the_send_error_path) {
    startRelay(ServiceBehaviour().withStall(1));
    UnixClient requester = connect();
    UnixClient patient = connect();
    ASSERT_TRUE(requester.send("hello\n"));
    service->awaitRequests(1);  // the exchange now holds the result mutex
    ASSERT_TRUE(requester.send("RESULT\n"));
    ASSERT_TRUE(patient.send("RESULT\n"));
    requester.close();  // gone before the reply can be sent

    EXPECT_EQ(patient.receiveLine(), "[\"translated: hello\"]");
    ASSERT_TRUE(eventually([&] { return daemon->standardError().find("send error: ") != std::string::npos; }));
    EXPECT_EQ(daemon->standardError(), "send error: Broken pipe\n");
    EXPECT_EQ(daemon->standardOutput(), "") << "a send error is no disconnection report";
    EXPECT_EQ(patient.fetchResult(), "[\"translated: hello\"]");
}

TEST_F(RelayTest, line_longer_than_the_bound_disconnects_only_its_client) {
    startRelay(ServiceBehaviour().echoing());
    UnixClient flooder = connect();
    UnixClient bystander = connect();
    flooder.send(std::string(kMaxPendingInput + 64 * 1024, 'x'));  // may fail once we are cut off
    EXPECT_TRUE(flooder.awaitClosed());
    ASSERT_TRUE(eventually([&] { return !daemon->standardError().empty(); }));
    EXPECT_EQ(daemon->standardError(), "Client line longer than 262144 bytes, disconnecting client\n");
    EXPECT_EQ(bystander.fetchResult(), kPlaceholder);
    EXPECT_TRUE(service->requests().empty()) << "the cut-off line is never relayed";
}

TEST_F(RelayTest, line_at_the_bound_is_relayed) {
    startRelay(ServiceBehaviour().withBody("ok"));
    UnixClient client = connect();
    ASSERT_TRUE(client.send(std::string(kMaxPendingInput, 'y') + "\n"));
    const auto requests = service->awaitRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), kMaxPendingInput);
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(RelayTest, request_thread_that_cannot_start_costs_only_that_request) {
    startService();
    DaemonOptions options = relayOptions();
    options.extraArguments = {"--request-stack-bytes=1099511627776"};  // 1 TiB: no such stack
    startDaemon(options);
    UnixClient client = connect();
    ASSERT_TRUE(client.send("lost\n"));
    ASSERT_TRUE(eventually([&] { return !daemon->standardError().empty(); }));
    EXPECT_EQ(daemon->standardError(), "request thread: Resource temporarily unavailable\n");
    EXPECT_EQ(client.fetchResult(), kPlaceholder) << "the same client is still served";
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(RelayTest, client_thread_that_cannot_start_costs_only_that_client) {
    startService();
    DaemonOptions options = relayOptions();
    options.extraArguments = {"--client-stack-bytes=1099511627776"};
    startDaemon(options);
    for (int i = 1; i <= 2; ++i) {
        UnixClient client(daemon->socketPath());
        EXPECT_TRUE(client.awaitClosed()) << "client " << i << " is turned away";
        ASSERT_TRUE(eventually([&] {
            return countOccurrences(daemon->standardError(), "client thread: Resource temporarily unavailable\n") ==
                   static_cast<std::size_t>(i);
        })) << daemon->standardError();
    }
    EXPECT_TRUE(daemon->running()) << "and the daemon goes on accepting";
}

TEST_F(RelayTest, client_that_stops_reading_cannot_hold_the_result) {
    startRelay(ServiceBehaviour().withBodyBytes(4 * 1024 * 1024));  // far more than socket buffers hold
    UnixClient stuck = connect();
    UnixClient reader = connect();
    ASSERT_TRUE(stuck.send("big\n"));
    service->awaitRequests(1);
    ASSERT_TRUE(stuck.send("RESULT\n"));  // and never reads
    std::this_thread::sleep_for(milliseconds(300));  // let the stuck reply take the mutex first
    ASSERT_TRUE(reader.send("RESULT\n"));
    EXPECT_EQ(reader.receive(4 * 1024 * 1024 + 1), std::string(4 * 1024 * 1024, 'x') + "\n");
    EXPECT_TRUE(eventually([&] { return !daemon->standardError().empty(); }));
    EXPECT_EQ(daemon->standardError(), "send error: Resource temporarily unavailable\n");
}

TEST_F(RelayTest, request_threads_are_bounded_and_no_line_is_dropped) {
    startRelay(ServiceBehaviour().echoing());
    UnixClient client = connect();
    ASSERT_EQ(client.fetchResult(), kPlaceholder);
    const int idleThreads = threadCount(daemon->pid());  // main, this client and any helpers

    constexpr int kLines = 40;
    std::string flood;
    for (int i = 0; i < kLines; ++i) {
        flood += "line " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(client.send(flood));
    int mostThreads = idleThreads;
    ASSERT_TRUE(eventually([&] {
        mostThreads = std::max(mostThreads, threadCount(daemon->pid()));
        return service->requests().size() == kLines;
    }));
    // One spare for a thread libcurl may start for name resolution.
    EXPECT_LE(mostThreads, idleThreads + kMaxRequestThreads + 1);
    EXPECT_GT(mostThreads, idleThreads) << "request threads did run";
    std::set<std::string> bodies;
    for (const RecordedRequest& request : service->requests()) {
        bodies.insert(request.body);
    }
    EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kLines)) << "every line relayed exactly once";
}

// A connection, or none once the daemon's backlog stays full: connecting does not
// block, and is retried for a while as long as the backlog is full.
UniqueFd connectUnlessBacklogStaysFull(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    UniqueFd connected;
    eventually(
        [&] {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                connected = std::move(fd);
            }
            return static_cast<bool>(connected);
        },
        milliseconds(300));
    return connected;
}

TEST_F(RelayTest, accept_backs_off_while_descriptors_run_out) {
    startService();
    DaemonOptions options = relayOptions();
    options.maxOpenFiles = 32;
    startDaemon(options);
    std::vector<UniqueFd> hogs;
    while (hogs.size() < 64) {
        UniqueFd hog = connectUnlessBacklogStaysFull(daemon->socketPath());
        if (!hog) {
            break;  // the daemon has stopped taking connections: out of descriptors
        }
        hogs.push_back(std::move(hog));
    }
    const std::string failure = "accept: Too many open files\n";
    ASSERT_TRUE(eventually([&] { return countOccurrences(daemon->standardError(), failure) > 0; }));
    const std::size_t before = countOccurrences(daemon->standardError(), failure);
    std::this_thread::sleep_for(milliseconds(1000));
    const std::size_t during = countOccurrences(daemon->standardError(), failure) - before;
    // A short pause per failure gives about ten a second; retrying at once, thousands.
    EXPECT_LT(during, 50u) << "accept failures in one second";

    hogs.clear();
    ASSERT_TRUE(eventually([&] {
        try {
            UnixClient client = connect();
            return client.fetchResult() == kPlaceholder;
        } catch (const std::exception&) {
            return false;
        }
    })) << "served again once descriptors are free";
}

}  // namespace
}  // namespace glossd::testing
