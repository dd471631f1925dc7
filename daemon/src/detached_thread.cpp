#include "detached_thread.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>

#include "log.hpp"

namespace glossd {
namespace {

class ThreadAttributes {
public:
    ThreadAttributes() { initError_ = pthread_attr_init(&attr_); }
    ~ThreadAttributes() {
        if (initError_ == 0) {
            pthread_attr_destroy(&attr_);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int initError() const { return initError_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int initError_ = 0;
};

extern "C" void* runJob(void* raw) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(raw));
    try {
        (*job)();
    } catch (const std::exception& error) {
        // Nothing may unwind out of a thread's start routine; a job that runs out of
        // memory ends its own thread only, having released what it owned.
        writeStderrLine(std::string("thread ended: ") + error.what());
    }
    return nullptr;
}

}  // namespace

int startDetachedThread(std::size_t stackBytes, std::function<void()> job) {
    ThreadAttributes attributes;
    if (attributes.initError() != 0) {
        return attributes.initError();
    }
    if (int error = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED)) {
        return error;
    }
    if (int error = pthread_attr_setstacksize(attributes.get(), stackBytes)) {
        return error;
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    pthread_t thread;
    if (int error = pthread_create(&thread, attributes.get(), &runJob, owned.get())) {
        return error;
    }
    owned.release();  // the new thread owns it now
    return 0;
}

}  // namespace glossd
