// Every call of a kind that can fail, failed in turn: the daemon, run with the
// fail_nth preload library, goes through a scripted session once per call of the
// session, with that call failing. Whatever fails may cost that client or that
// exchange, never the process, another client, a descriptor or a thread, and the
// next exchange works.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "faults/fail_nth.h"
#include "relay_fixture.hpp"

namespace glossd::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kInitFailed = "Failed to initialize libcurl";
constexpr const char* kKindNames[FAULT_KINDS] = {"malloc", "pthread_create", "accept",
                                                 "send",   "read",           "socket",
                                                 "pthread_attr_setstacksize", "bind", "listen"};

// The page shared with the daemon's preload library.
class FaultPage {
public:
    explicit FaultPage(const std::string& path) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd || ::ftruncate(fd.get(), sizeof(fault_page)) != 0) {
            throw std::runtime_error("fault page " + path);
        }
        void* mapped = ::mmap(nullptr, sizeof(fault_page), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (mapped == MAP_FAILED) {
            throw std::runtime_error("mmap " + path);
        }
        page_ = static_cast<fault_page*>(mapped);
    }
    ~FaultPage() { ::munmap(page_, sizeof(fault_page)); }
    FaultPage(const FaultPage&) = delete;
    FaultPage& operator=(const FaultPage&) = delete;

    std::uint64_t calls(fault_kind kind) const { return __atomic_load_n(&page_->calls[kind], __ATOMIC_SEQ_CST); }
    std::uint64_t failed(fault_kind kind) const { return __atomic_load_n(&page_->failed[kind], __ATOMIC_SEQ_CST); }
    // Fails the nth call of `kind` from now on; 0 disarms.
    void failNth(fault_kind kind, std::uint64_t nth) {
        __atomic_store_n(&page_->fail_at[kind], nth == 0 ? 0 : calls(kind) + nth, __ATOMIC_SEQ_CST);
    }

private:
    fault_page* page_ = nullptr;
};

// Every how many calls one is failed so that about `runs` runs cover `calls`;
// GLOSSD_FAULT_STRIDE overrides it (1: every call, which takes some minutes).
std::uint64_t strideFor(std::uint64_t calls, std::uint64_t runs) {
    if (const char* setting = std::getenv("GLOSSD_FAULT_STRIDE")) {
        return static_cast<std::uint64_t>(std::max(1, std::atoi(setting)));
    }
    return calls / runs + 1;
}

// What one scripted session saw.
struct SessionOutcome {
    bool served = false;  // the request's answer came back and RESET then RESULT gave the placeholder
    bool failureText = false;  // a RESULT gave the error text
    std::string last;          // the last reply, for the record
};

class Faults : public RelayTest {
protected:
    void startFaultyDaemon() {
        bystander.reset();
        DaemonOptions options = relayOptions();
        options.environment = {std::string("LD_PRELOAD=") + GLOSSD_TEST_FAIL_NTH,
                               "GLOSSD_FAULT_PAGE=" + pagePath};
        startDaemon(options);
        bystander = std::make_unique<UnixClient>(daemon->socketPath());
        ASSERT_EQ(bystander->fetchResult(), kPlaceholder);  // its thread runs before any failure
    }

    void startFaultyRelay(ServiceBehaviour behaviour) {
        spareDescriptors = behaviour.closeEach ? 1 : 0;
        startService(behaviour.echoing());
        startFaultyDaemon();
        // The first exchange sets up the kept connection; a dry session then shows the
        // daemon's resting state and how many calls of each kind one session makes.
        ASSERT_TRUE(session("warm-up").served) << daemon->standardError();
        // At rest: the main thread, two log writers, the bystander's thread; the
        // listening socket, the bystander's, the kept connection (if any), stdio.
        const auto restingState = [&] { return std::pair(threadCount(daemon->pid()), daemon->descriptorCount()); };
        for (auto state = restingState(), last = std::pair(-1, -1); state != last; state = restingState()) {
            last = state;
            std::this_thread::sleep_for(milliseconds(300));
        }
        idleThreads = threadCount(daemon->pid());
        idleDescriptors = daemon->descriptorCount();
        std::uint64_t before[FAULT_KINDS];
        for (int kind = 0; kind < FAULT_KINDS; ++kind) {
            before[kind] = page.calls(static_cast<fault_kind>(kind));
        }
        ASSERT_TRUE(session("dry run").served);
        for (int kind = 0; kind < FAULT_KINDS; ++kind) {
            callsPerSession[kind] = page.calls(static_cast<fault_kind>(kind)) - before[kind];
            std::printf("%s: %llu calls per session\n", kKindNames[kind],
                        static_cast<unsigned long long>(callsPerSession[kind]));
        }
        settle();
    }

    // Connect, RESET, send a request, wait for its answer, RESET, RESULT, close.
    // With `faulty`, a new line on standard error ends the wait for the answer.
    SessionOutcome session(const std::string& body, bool faulty = false) {
        SessionOutcome outcome;
        const std::size_t errorsBefore = daemon->standardError().size();
        try {
            UnixClient client(daemon->socketPath());
            // RESET first, so that an error text left by an earlier session is not taken for ours.
            if (!client.send("RESET\n" + body + "\n")) {
                return outcome;
            }
            const auto deadline = Clock::now() + std::chrono::seconds(8);
            std::optional<std::string> result;
            do {
                result = client.fetchResult();
                outcome.last = result.value_or("(connection closed)");
                outcome.failureText = outcome.failureText || result == kRequestFailed || result == kInitFailed;
                if (!result || result == body || outcome.failureText) {
                    break;
                }
                // A request that never got going says so on standard error.
                if (faulty && daemon->standardError().size() > errorsBefore) {
                    break;
                }
                std::this_thread::sleep_for(milliseconds(2));
            } while (Clock::now() < deadline);
            if (result != body || !client.send("RESET\nRESULT\n")) {
                return outcome;
            }
            outcome.served = client.receiveLine(milliseconds(8000)) == kPlaceholder;
        } catch (const std::system_error&) {
            // connect failed
        }
        return outcome;
    }

    // Waits until only the idle threads and descriptors are left (clients gone). A
    // failed exchange may have closed the kept connection (one descriptor fewer), or
    // left one in libcurl's cache that the service has closed since (one more, until
    // the next exchange finds it dead).
    bool settle() {
        return eventually(
            [&] {
                return (idleThreads < 0 || threadCount(daemon->pid()) == idleThreads) &&
                       (idleDescriptors < 0 || daemon->descriptorCount() <= idleDescriptors + spareDescriptors);
            },
            milliseconds(10000));
    }

    // Fails each call of each kind that one session makes, in turn.
    void failEveryCall(const std::string& mode) {
        for (int k = 0; k < FAULT_KINDS; ++k) {
            const auto kind = static_cast<fault_kind>(k);
            const std::uint64_t calls = callsPerSession[k];
            // A full TLS handshake makes thousands of allocations: past about 1,500, only
            // every stride-th is failed, to keep the run within about a minute
            // (GLOSSD_FAULT_STRIDE=1 fails them all).
            const std::uint64_t stride = strideFor(calls, 1500);
            for (std::uint64_t nth = 1; nth <= calls; nth += stride) {
                SCOPED_TRACE(mode + ": " + kKindNames[k] + " call " + std::to_string(nth) + " of " +
                             std::to_string(calls));
                const std::size_t errorsBefore = daemon->standardError().size();
                const std::uint64_t failedBefore = page.failed(kind);
                page.failNth(kind, nth);
                const SessionOutcome faulty = session("faulty " + std::to_string(nth), true);
                page.failNth(kind, 0);
                ASSERT_TRUE(daemon->running()) << daemon->standardError();
                const bool fired = page.failed(kind) > failedBefore;
                if (kind == FAULT_STACK_SIZE) {
                    // A refused stack size costs nothing: the thread gets the default stack.
                    EXPECT_TRUE(faulty.served) << daemon->standardError();
                }
                if (fired && !faulty.served && !faulty.failureText) {
                    // A client that lost its request or its connection is told why on stderr.
                    EXPECT_TRUE(eventually([&] { return daemon->standardError().size() > errorsBefore; },
                                           milliseconds(3000)))
                        << "the failure went unreported";
                }
                ASSERT_TRUE(settle()) << threadCount(daemon->pid()) << " threads (idle " << idleThreads << "), "
                                      << daemon->descriptorCount() << " descriptors (idle " << idleDescriptors
                                      << ")";
                ASSERT_TRUE(bystander->send("RESET\n"));
                ASSERT_EQ(bystander->fetchResult(), kPlaceholder) << "a client connected all along";
                const SessionOutcome next = session("next " + std::to_string(nth));
                ASSERT_TRUE(next.served) << "the next exchange fails:\n" << daemon->standardError();
                ASSERT_TRUE(settle());
            }
        }
    }

    void TearDown() override {
        bystander.reset();
        RelayTest::TearDown();
    }

    std::string pagePath = dir.file("fault-page");
    FaultPage page{pagePath};
    std::unique_ptr<UnixClient> bystander;
    int idleThreads = -1;
    int idleDescriptors = -1;
    int spareDescriptors = 0;
    std::uint64_t callsPerSession[FAULT_KINDS] = {};
};

TEST_F(Faults, every_failed_call_costs_at_most_its_client_or_exchange) {
    startFaultyRelay(ServiceBehaviour());
    failEveryCall("kept connection");
}

TEST_F(Faults, every_failed_call_with_a_new_connection_each_time) {
    startFaultyRelay(ServiceBehaviour().closingEachConnection());
    failEveryCall("new connection each time");
}

// The first exchange of a fresh daemon makes the TLS library set itself up; a
// failure there must not break the exchanges after it. One daemon per failed call,
// so by default only every stride-th allocation of that first exchange is failed,
// to stay within about half a minute.
TEST_F(Faults, a_failure_in_the_first_exchange_never_breaks_the_next) {
    startService(ServiceBehaviour().echoing());
    startFaultyDaemon();
    const std::uint64_t before = page.calls(FAULT_MALLOC);
    ASSERT_TRUE(session("dry run").served) << daemon->standardError();
    const std::uint64_t calls = page.calls(FAULT_MALLOC) - before;
    const std::uint64_t stride = strideFor(calls, 600);
    std::printf("first exchange: %llu allocations, every %llu-th failed\n", static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(stride));
    for (std::uint64_t nth = 1; nth <= calls; nth += stride) {
        SCOPED_TRACE("first exchange: malloc call " + std::to_string(nth) + " of " + std::to_string(calls));
        startFaultyDaemon();
        idleThreads = threadCount(daemon->pid());
        page.failNth(FAULT_MALLOC, nth);
        session("faulty " + std::to_string(nth), true);
        page.failNth(FAULT_MALLOC, 0);
        ASSERT_TRUE(daemon->running()) << daemon->standardError();
        ASSERT_TRUE(settle()) << "a request of the faulty session is still running";
        const SessionOutcome next = session("next " + std::to_string(nth));
        ASSERT_TRUE(next.served) << "the next exchange fails: " << next.last << "\n" << daemon->standardError();
    }
}

// Start-up (libcurl's and the TLS library's set-up, the share handle, the daemon's
// state, the socket, the log writers) with each of its calls failing in turn, one
// daemon per failed call: the daemon either ends with status 1 and says why on
// standard error, or starts and serves a whole session. Never a signal, never a
// hang, never a daemon that listens but cannot serve. A start-up makes thousands
// of allocations, so by default only every stride-th is failed.
TEST_F(Faults, a_failure_during_start_up_ends_the_daemon_or_costs_nothing) {
    startService(ServiceBehaviour().echoing());
    DaemonOptions options = relayOptions();
    options.environment = {std::string("LD_PRELOAD=") + GLOSSD_TEST_FAIL_NTH, "GLOSSD_FAULT_PAGE=" + pagePath};
    const auto callsNow = [&] {
        std::array<std::uint64_t, FAULT_KINDS> calls{};
        for (int kind = 0; kind < FAULT_KINDS; ++kind) {
            calls[kind] = page.calls(static_cast<fault_kind>(kind));
        }
        return calls;
    };
    // Start-up is over once the log writers run beside the main thread; the counts
    // are then left alone until a client comes.
    const auto startedUp = [&] {
        return isListeningOn(daemon->socketPath()) && threadCount(daemon->pid()) >= 3;
    };

    const auto before = callsNow();
    daemon = std::make_unique<RelayDaemon>(dir, options);
    ASSERT_TRUE(eventually([&] { return !daemon->running() || startedUp(); })) << daemon->standardError();
    ASSERT_TRUE(daemon->running()) << daemon->standardError();
    auto after = callsNow();
    for (auto last = before; after != last; after = callsNow()) {
        last = after;
        std::this_thread::sleep_for(milliseconds(100));
    }
    std::array<std::uint64_t, FAULT_KINDS> startUpCalls{};
    for (int kind = 0; kind < FAULT_KINDS; ++kind) {
        startUpCalls[kind] = after[kind] - before[kind];
    }
    ASSERT_TRUE(session("dry run").served) << daemon->standardError();
    daemon.reset();

    int startedAndServed = 0;
    int didNotServe = 0;
    for (int k = 0; k < FAULT_KINDS; ++k) {
        const auto kind = static_cast<fault_kind>(k);
        const std::uint64_t calls = startUpCalls[k];
        const std::uint64_t stride = strideFor(calls, 3000);
        std::printf("start-up: %llu %s calls, every %llu-th failed\n", static_cast<unsigned long long>(calls),
                    kKindNames[k], static_cast<unsigned long long>(stride));
        for (std::uint64_t nth = 1; nth <= calls; nth += stride) {
            SCOPED_TRACE(std::string("start-up: ") + kKindNames[k] + " call " + std::to_string(nth) + " of " +
                         std::to_string(calls));
            page.failNth(kind, nth);
            daemon = std::make_unique<RelayDaemon>(dir, options);
            const bool settled = eventually([&] { return !daemon->running() || startedUp(); });
            // A daemon that is listening may still be starting its log writers; if
            // that fails, it ends with status 1 like any other start-up failure.
            SessionOutcome outcome;
            if (settled && daemon->running()) {
                outcome = session("served " + std::to_string(nth));
            }
            page.failNth(kind, 0);
            EXPECT_TRUE(settled) << "neither serving nor ended:\n" << daemon->standardError();
            ++(outcome.served ? startedAndServed : didNotServe);
            if (settled && !outcome.served) {
                const bool ended = eventually([&] { return !daemon->running(); }, milliseconds(3000));
                EXPECT_TRUE(ended) << "listening but not serving (the result: " << outcome.last << "):\n"
                                   << daemon->standardError();
                if (ended) {
                    const std::string errors = daemon->standardError();
                    EXPECT_EQ(daemon->waitForExit(), 1) << errors;
                    EXPECT_TRUE(!errors.empty() && errors.back() == '\n') << "no line on standard error: " << errors;
                }
            }
            daemon.reset();  // kills one that failed the checks above
        }
    }
    std::printf("start-up: %d daemons served a session, %d did not\n", startedAndServed, didNotServe);
}

}  // namespace
}  // namespace glossd::testing
