#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace glossd::bench {

// A TCP relay on a loopback port that holds every byte for a fixed time in each
// direction before passing it on: a home line's round trip on a machine without
// traffic shaping. Bandwidth is not limited; only latency is added.
class DelayLine {
public:
    DelayLine(int targetPort, std::chrono::microseconds oneWay);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    int port() const { return port_; }
    // TCP connections accepted so far.
    long connections() const { return connections_.load(); }

private:
    struct Connection;

    void acceptLoop();

    int targetPort_;
    std::chrono::microseconds oneWay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<long> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<Connection> open_;
    std::thread acceptor_;
};

}  // namespace glossd::bench
