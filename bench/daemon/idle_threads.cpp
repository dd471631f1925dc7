// The baseline of the idle-clients benchmark: a process that starts COUNT threads,
// each blocked reading a pipe, as an idle client's thread is blocked reading its
// socket, with the stack size the daemon gives client threads (raised to the
// platform's minimum and rounded to whole pages, as the daemon does). Prints
// "ready" once every thread is running, then waits to be killed.
//
//   idle_threads COUNT STACK_BYTES
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "threads.hpp"

namespace {

int wakeUp[2];

void* idle(void*) {
    char byte;
    while (::read(wakeUp[0], &byte, 1) < 0) {
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: idle_threads COUNT STACK_BYTES\n", stderr);
        return 2;
    }
    const long count = std::atol(argv[1]);
    const long requested = std::atol(argv[2]);
    const std::size_t stack =
        glossd::usableStackBytes(requested > 0 ? static_cast<std::size_t>(requested) : 0);
    if (::pipe(wakeUp) != 0) {
        std::perror("pipe");
        return 1;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (const int error = pthread_attr_setstacksize(&attributes, stack)) {
        std::fprintf(stderr, "stack size %zu: error %d\n", stack, error);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        pthread_t thread;
        if (const int error = pthread_create(&thread, &attributes, idle, nullptr)) {
            std::fprintf(stderr, "thread %ld: error %d\n", i + 1, error);
            return 1;
        }
    }
    pthread_attr_destroy(&attributes);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
