/* The page through which a test drives the fail_nth preload library: the library
 * counts the calls of each kind the process makes, and fails the call whose count
 * reaches that kind's fail_at (0: never). The test and the process under test map
 * the same file, named by the environment variable GLOSSD_FAULT_PAGE. */
#ifndef GLOSSD_FAIL_NTH_H
#define GLOSSD_FAIL_NTH_H

#include <stdint.h>

enum fault_kind {
    FAULT_MALLOC,          /* malloc, and so operator new: NULL, ENOMEM */
    FAULT_PTHREAD_CREATE,  /* EAGAIN */
    FAULT_ACCEPT,          /* -1, ECONNABORTED */
    FAULT_SEND,            /* send and sendmsg: -1, ENOBUFS */
    FAULT_READ,            /* -1, ECONNRESET */
    FAULT_SOCKET,          /* -1, EMFILE */
    FAULT_STACK_SIZE,      /* pthread_attr_setstacksize: EINVAL, as for a size the system refuses */
    FAULT_BIND,            /* -1, EADDRINUSE */
    FAULT_LISTEN,          /* -1, EADDRINUSE */
    FAULT_KINDS
};

struct fault_page {
    uint64_t calls[FAULT_KINDS];
    uint64_t fail_at[FAULT_KINDS];
    uint64_t failed[FAULT_KINDS]; /* how many calls were made to fail */
};

#endif
