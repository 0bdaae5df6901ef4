/* File leases for the guest programs. */
#ifndef RT_LEASES_H
#define RT_LEASES_H
#include "rt.h"
#include <orvane/abi/fcntl.h>
#include <orvane/abi/signal.h>


static inline int rt_setlease(int fd, int type) { return (int)SC3(SYS_fcntl, fd, F_SETLEASE, type); }
static inline int rt_getlease(int fd) { return (int)SC3(SYS_fcntl, fd, F_GETLEASE, 0); }
#endif
