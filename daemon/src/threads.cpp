// Detached threads on small stacks of a chosen size.
#include "threads.hpp"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>


namespace glossd {
namespace {

class ThreadAttributes {
public:
    ThreadAttributes() noexcept { initError_ = pthread_attr_init(&attr_); }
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
    const std::unique_ptr<ThreadJob> job(static_cast<ThreadJob*>(raw));
    try {
        job->run();
    } catch (...) {
        // Nothing may unwind out of a thread's start routine. Jobs that can fail
        // report it themselves (see the server's); here the thread just ends,
        // having released what the job owned.
    }
    return nullptr;
}

}  // namespace

std::size_t usableStackBytes(std::size_t stackBytes) noexcept {
    // The minimum is a property of the CPU and C library we run on (16 KiB on
    // x86-64 and 32-bit ARM, 128 KiB on 64-bit ARM and MIPS), so ask at run time.
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum <= 0) {
        minimum = PTHREAD_STACK_MIN;
    }
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        page = 4096;
    }
    std::size_t bytes = stackBytes;
    if (bytes < static_cast<std::size_t>(minimum)) {
        bytes = static_cast<std::size_t>(minimum);
    }
    const auto pageBytes = static_cast<std::size_t>(page);
    if (bytes % pageBytes != 0 && bytes <= static_cast<std::size_t>(-1) - pageBytes) {
        bytes += pageBytes - bytes % pageBytes;
    }
    return bytes;
}

int startDetachedThread(std::size_t stackBytes, std::unique_ptr<ThreadJob> job) noexcept {
    ThreadAttributes attributes;
    if (attributes.initError() != 0) {
        return attributes.initError();
    }
    if (const int error = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED)) {
        return error;
    }
    // Should the system still refuse the size, the thread runs on the default stack:
    // a larger stack costs memory, a refused thread costs a client.
    pthread_attr_setstacksize(attributes.get(), usableStackBytes(stackBytes));
    pthread_t thread;
    if (const int error = pthread_create(&thread, attributes.get(), &runJob, job.get())) {
        return error;
    }
    job.release();  // the new thread owns it now
    return 0;
}

}  // namespace glossd
