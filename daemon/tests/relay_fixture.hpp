#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/relay_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/translation_service.hpp"
#include "support/unix_client.hpp"

namespace glossd::testing {

inline const std::string kPlaceholder = "[\" \"]";
inline const std::string kRequestFailed = "Request to VU-Rovezad Oriduvoziv uzavuz is faild!";

// A daemon core on a private socket, relaying to a stand-in service with a CA of
// its own. After each test the daemon must still be running with a clean stderr:
// no failure in these tests may end the process or trip a sanitizer.
class RelayTest : public ::testing::Test {
protected:
    void startService(const ServiceBehaviour& behaviour = {}) {
        service = std::make_unique<TranslationService>(dir, ca, behaviour);
    }

    DaemonOptions relayOptions() const { return {service->host(), ca.caFile, {}, std::nullopt}; }

    void startDaemon(const DaemonOptions& options) {
        daemon = std::make_unique<RelayDaemon>(dir, options);
        ASSERT_TRUE(daemon->awaitListening()) << daemon->standardError();
    }

    void startRelay(const ServiceBehaviour& behaviour = {}) {
        startService(behaviour);
        startDaemon(relayOptions());
    }

    UnixClient connect() const { return UnixClient(daemon->socketPath()); }

    // Asks for the result until it differs from `previous`: the request thread and
    // "RESULT" race for the result mutex, so the first answer may predate the request.
    std::optional<std::string> awaitResultOtherThan(UnixClient& client, const std::string& previous) {
        std::optional<std::string> result;
        eventually([&] {
            result = client.fetchResult();
            return !result || *result != previous;
        });
        return result;
    }

    void TearDown() override {
        if (daemon) {
            const std::string errors = daemon->standardError();
            EXPECT_TRUE(daemon->running()) << "the daemon ended; its stderr:\n" << errors;
            EXPECT_FALSE(holdsSanitizerReport(errors)) << errors;
        }
    }

    TempDir dir;
    TestCa ca{dir};
    std::unique_ptr<TranslationService> service;
    std::unique_ptr<RelayDaemon> daemon;
};

}  // namespace glossd::testing
