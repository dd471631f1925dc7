/* A preload library that makes the Nth call of malloc, pthread_create, accept,
 * send (and sendmsg), read or socket fail, as the system would when short of
 * memory, threads, descriptors or buffers, pthread_attr_setstacksize, as it does
 * for a stack below the platform's minimum, or bind or listen, as they do for an
 * address in use. See fail_nth.h for how it is driven. */
#define _GNU_SOURCE
#include "fail_nth.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);

static struct fault_page* page;

static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static int (*real_accept)(int, __SOCKADDR_ARG, socklen_t*);
static ssize_t (*real_send)(int, const void*, size_t, int);
static ssize_t (*real_sendmsg)(int, const struct msghdr*, int);
static ssize_t (*real_read)(int, void*, size_t);
static int (*real_socket)(int, int, int);
static int (*real_setstacksize)(pthread_attr_t*, size_t);
static int (*real_bind)(int, __CONST_SOCKADDR_ARG, socklen_t);
static int (*real_listen)(int, int);

/* The next definition of `name`, stored into the function pointer at `target`. */
static void resolve(void* target, size_t size, const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(target, &found, size);
}

__attribute__((constructor)) static void map_page(void) {
    resolve(&real_pthread_create, sizeof real_pthread_create, "pthread_create");
    resolve(&real_accept, sizeof real_accept, "accept");
    resolve(&real_send, sizeof real_send, "send");
    resolve(&real_sendmsg, sizeof real_sendmsg, "sendmsg");
    resolve(&real_read, sizeof real_read, "read");
    resolve(&real_socket, sizeof real_socket, "socket");
    resolve(&real_setstacksize, sizeof real_setstacksize, "pthread_attr_setstacksize");
    resolve(&real_bind, sizeof real_bind, "bind");
    resolve(&real_listen, sizeof real_listen, "listen");
    const char* path = getenv("GLOSSD_FAULT_PAGE");
    if (path == NULL) {
        return;
    }
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    void* mapped = mmap(NULL, sizeof *page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) {
        __atomic_store_n(&page, (struct fault_page*)mapped, __ATOMIC_RELEASE);
    }
}

/* Counts one call of `kind`; true if this is the one to fail. */
static int fails(enum fault_kind kind) {
    struct fault_page* p = __atomic_load_n(&page, __ATOMIC_ACQUIRE);
    if (p == NULL) {
        return 0;
    }
    const uint64_t count = __atomic_add_fetch(&p->calls[kind], 1, __ATOMIC_SEQ_CST);
    if (count != __atomic_load_n(&p->fail_at[kind], __ATOMIC_SEQ_CST)) {
        return 0;
    }
    __atomic_add_fetch(&p->failed[kind], 1, __ATOMIC_SEQ_CST);
    return 1;
}

void* malloc(size_t size) {
    if (fails(FAULT_MALLOC)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (fails(FAULT_PTHREAD_CREATE)) {
        return EAGAIN;
    }
    return real_pthread_create(thread, attr, start, arg);
}

int accept(int fd, __SOCKADDR_ARG address, socklen_t* length) {
    if (fails(FAULT_ACCEPT)) {
        errno = ECONNABORTED;
        return -1;
    }
    return real_accept(fd, address, length);
}

ssize_t send(int fd, const void* bytes, size_t size, int flags) {
    if (fails(FAULT_SEND)) {
        errno = ENOBUFS;
        return -1;
    }
    return real_send(fd, bytes, size, flags);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    if (fails(FAULT_SEND)) {
        errno = ENOBUFS;
        return -1;
    }
    return real_sendmsg(fd, message, flags);
}

ssize_t read(int fd, void* bytes, size_t size) {
    if (fails(FAULT_READ)) {
        errno = ECONNRESET;
        return -1;
    }
    return real_read(fd, bytes, size);
}

int socket(int domain, int type, int protocol) {
    if (fails(FAULT_SOCKET)) {
        errno = EMFILE;
        return -1;
    }
    return real_socket(domain, type, protocol);
}

int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
    if (fails(FAULT_STACK_SIZE)) {
        return EINVAL;
    }
    return real_setstacksize(attr, size);
}

int bind(int fd, __CONST_SOCKADDR_ARG address, socklen_t length) {
    if (fails(FAULT_BIND)) {
        errno = EADDRINUSE;
        return -1;
    }
    return real_bind(fd, address, length);
}

int listen(int fd, int backlog) {
    if (fails(FAULT_LISTEN)) {
        errno = EADDRINUSE;
        return -1;
    }
    return real_listen(fd, backlog);
}
