// What one misbehaving client, or a shortage of resources, may cost: never the
// process, never the other clients.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <set>

#include "relay_fixture.hpp"

namespace glossd::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxPendingInput = 256 * 1024;  // the daemon's documented bound
constexpr int kMaxRequestThreads = 8;                // likewise
constexpr std::size_t kMaxAnswer = 1024 * 1024;      // likewise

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
    startRelay(ServiceBehaviour().withBodyBytes(kMaxAnswer));  // far more than socket buffers hold
    UnixClient stuck = connect();
    UnixClient reader = connect();
    ASSERT_TRUE(stuck.send("big\n"));
    service->awaitRequests(1);
    ASSERT_TRUE(stuck.send("RESULT\n"));  // and never reads
    std::this_thread::sleep_for(milliseconds(300));  // let the stuck reply take the mutex first
    ASSERT_TRUE(reader.send("RESULT\n"));
    EXPECT_EQ(reader.receive(kMaxAnswer + 1), std::string(kMaxAnswer, 'x') + "\n");
    EXPECT_TRUE(eventually([&] { return !daemon->standardError().empty(); }));
    EXPECT_EQ(daemon->standardError(), "send error: Resource temporarily unavailable\n");
}

TEST_F(RelayTest, slow_reader_is_cut_off_at_the_reply_deadline) {
    startService(ServiceBehaviour().withBodyBytes(kMaxAnswer));
    DaemonOptions options = relayOptions();
    options.extraArguments = {"--reply-deadline-ms=1500"};
    startDaemon(options);
    UnixClient slow = connect();
    UnixClient other = connect();
    ASSERT_TRUE(slow.send("big\n"));
    service->awaitRequests(1);
    ASSERT_TRUE(slow.send("RESULT\n"));
    std::this_thread::sleep_for(milliseconds(200));  // let the slow reply take the mutex first
    ASSERT_TRUE(other.send("RESET\nRESULT\n"));
    // Always some progress, never a stall: only a deadline on the whole reply ends it.
    std::size_t received = 0;
    bool cutOff = false;
    for (int sip = 0; sip < 200 && !cutOff; ++sip) {
        std::this_thread::sleep_for(milliseconds(100));
        const auto bytes = slow.receive(8 * 1024, milliseconds(2000));
        cutOff = !bytes;
        received += bytes ? bytes->size() : 0;
    }
    EXPECT_TRUE(cutOff);
    EXPECT_LT(received, kMaxAnswer);
    EXPECT_EQ(other.receiveLine(), kPlaceholder) << "the others get the mutex back";
    EXPECT_EQ(daemon->standardError(), "send error: Resource temporarily unavailable\n");
}

// What an answer may cost: up to the limit it is stored whole; past it the exchange
// fails as soon as the limit is passed, and memory stays near the limit.
TEST_F(RelayTest, answers_past_the_size_limit_fail_without_taking_memory) {
    const struct {
        const char* what;
        ServiceBehaviour behaviour;
        std::optional<std::string> result;
    } cases[] = {
        {"an answer at the limit is kept whole", ServiceBehaviour().withBodyBytes(kMaxAnswer),
         std::string(kMaxAnswer, 'x')},
        {"one byte more fails", ServiceBehaviour().withBodyBytes(kMaxAnswer + 1), kRequestFailed},
        {"an endless answer fails", ServiceBehaviour().endlessly(), kRequestFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startRelay(c.behaviour);
        UnixClient client = connect();
        ASSERT_EQ(client.fetchResult(), kPlaceholder);
        const long peakBefore = statusField(daemon->pid(), "VmHWM:");
        ASSERT_TRUE(client.send("x\n"));
        const auto result = awaitResultOtherThan(client, kPlaceholder);
        EXPECT_TRUE(result == c.result) << (result ? result->substr(0, 80) : "no reply");
        // Without a limit, an endless answer takes a gigabyte within the time limit.
        EXPECT_LT(statusField(daemon->pid(), "VmHWM:") - peakBefore, 24 * 1024) << "KiB more at the peak";
        TearDown();
        daemon.reset();
        service.reset();
    }
}

TEST_F(RelayTest, stacks_below_the_platform_minimum_are_raised_not_refused) {
    startService(ServiceBehaviour().withBody("small stacks"));
    DaemonOptions options = relayOptions();
    // Clients only: with newer libcurl and OpenSSL a request's TLS exchange overflows
    // x86-64's 16 KiB minimum (64 KiB suffice), so request threads keep their own
    // size here. Both kinds of thread get their size from the same rounding.
    options.extraArguments = {"--client-stack-bytes=1"};
    startDaemon(options);
    UnixClient client = connect();
    ASSERT_TRUE(client.send("x\n"));
    EXPECT_EQ(awaitResultOtherThan(client, kPlaceholder), "small stacks");
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(RelayTest, standard_output_nobody_reads_holds_no_client) {
    startService();
    const std::string fifo = dir.file("stdout.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // and never reads, for now
    ASSERT_TRUE(reader);
    DaemonOptions options = relayOptions();
    options.stdoutFile = fifo;
    startDaemon(options);
    {
        UnixClient first = connect();
        ASSERT_EQ(first.fetchResult(), kPlaceholder);
    }
    std::this_thread::sleep_for(milliseconds(100));
    const int idleThreads = threadCount(daemon->pid());
    const int idleDescriptors = daemon->descriptorCount();

    // Far more "Client disconnected" lines than the pipe holds.
    constexpr int kCycles = 8000;
    for (int i = 0; i < kCycles; ++i) {
        UnixClient(daemon->socketPath()).close();
    }
    EXPECT_TRUE(eventually([&] {
        return threadCount(daemon->pid()) == idleThreads && daemon->descriptorCount() == idleDescriptors;
    })) << threadCount(daemon->pid()) << " threads and " << daemon->descriptorCount() << " descriptors, idle "
        << idleThreads << " and " << idleDescriptors;
    UnixClient stillServed = connect();
    EXPECT_EQ(stillServed.fetchResult(), kPlaceholder);

    // Once read, the output holds whole lines, and the lines it lacks are counted.
    std::string output;
    const auto drained = [&] {
        char chunk[65536];
        for (ssize_t got; (got = ::read(reader.get(), chunk, sizeof chunk)) > 0;) {
            output.append(chunk, static_cast<std::size_t>(got));
        }
        return countOccurrences(daemon->standardError(), "Log lines dropped: ") > 0;
    };
    ASSERT_TRUE(eventually(drained)) << daemon->standardError();
    const std::string errors = daemon->standardError();
    const std::size_t dropped = std::stoul(errors.substr(errors.find(": ") + 2));
    EXPECT_EQ(errors, "Log lines dropped: " + std::to_string(dropped) + "\n");
    std::this_thread::sleep_for(milliseconds(200));
    drained();
    const std::size_t written = countOccurrences(output, "Client disconnected\n");
    EXPECT_EQ(output.size(), written * std::string("Client disconnected\n").size()) << "only whole lines";
    EXPECT_EQ(written + dropped, static_cast<std::size_t>(kCycles + 1));
}

// Standard output and standard error in one pipe (as "2>&1" under an init script
// or supervisor makes them), read slowly while both streams are busy: the two
// writer threads then take turns at the pipe, and each turn must end at a line's
// end, or a line of one stream lands in the middle of the other's.
TEST_F(RelayTest, both_streams_in_one_slowly_read_pipe_keep_every_line_whole) {
    startService();
    const std::string fifo = dir.file("output.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    DaemonOptions options = relayOptions();
    options.stdoutFile = fifo;
    options.stderrFile = fifo;
    startDaemon(options);

    std::string output;
    std::atomic<bool> clientsDone{false};
    std::thread slowReader([&] {
        char chunk[256];
        for (;;) {
            const ssize_t got = ::read(reader.get(), chunk, sizeof chunk);
            if (got > 0) {
                output.append(chunk, static_cast<std::size_t>(got));
            } else if (clientsDone.load() && got < 0 && errno == EAGAIN) {
                // Nothing more for a while once the clients have gone: the daemon is idle.
                pollfd more{reader.get(), POLLIN, 0};
                if (::poll(&more, 1, 1000) == 0) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Every client leaves one line: "Client disconnected" on standard output, or,
    // when it leaves before the reply to its "RESULT", a send error on standard error.
    constexpr int kClients = 20000;
    for (int i = 0; i < kClients; ++i) {
        UnixClient client(daemon->socketPath());
        if (i % 2 == 1) {
            client.send("RESULT\n");
        }
        client.close();
    }
    clientsDone = true;
    slowReader.join();
    ASSERT_TRUE(daemon->running());
    daemon.reset();  // its standard error is the pipe, read above

    // A client that leaves before its reply makes the daemon's send or read fail.
    const std::set<std::string> clientLines{"Client disconnected", "send error: Broken pipe",
                                            "send error: Connection reset by peer",
                                            "Error reading from socket: Connection reset by peer"};
    std::size_t lines = 0;
    std::size_t errorLines = 0;
    std::size_t dropped = 0;
    std::vector<std::string> unknown;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with("Log lines dropped: ")) {
            dropped += std::stoul(line.substr(line.find(": ") + 2));
        } else if (clientLines.contains(line)) {
            ++lines;
            errorLines += line != "Client disconnected";
        } else {
            unknown.push_back(line);
        }
    }
    EXPECT_TRUE(unknown.empty()) << unknown.size() << " torn or unknown lines, the first: " << unknown.front();
    EXPECT_TRUE(output.ends_with("\n"));
    EXPECT_GT(errorLines, 0u) << "both streams must have been busy";
    EXPECT_EQ(lines + dropped, static_cast<std::size_t>(kClients)) << "every line written or counted";
}

TEST_F(RelayTest, proxy_settings_in_the_environment_are_ignored) {
    startService(ServiceBehaviour().withBody("direct"));
    DaemonOptions options = relayOptions();
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(unusedPort());
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        options.environment.push_back(std::string(name) + "=" + nowhere);
    }
    startDaemon(options);
    UnixClient client = connect();
    ASSERT_TRUE(client.send("x\n"));
    EXPECT_EQ(awaitResultOtherThan(client, kPlaceholder), "direct");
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
