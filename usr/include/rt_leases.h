/* File leases for the guest programs. */
#ifndef RT_LEASES_H
#define RT_LEASES_H
#include "rt.h"

#define F_SETLEASE 1024
#define F_GETLEASE 1025
#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x800
#endif
#define SIGIO 29
#define POLL_MSG 3
#define F_SETSIG 10

static inline int rt_setlease(int fd, int type) { return (int)SC3(SYS_fcntl, fd, F_SETLEASE, type); }
static inline int rt_getlease(int fd) { return (int)SC3(SYS_fcntl, fd, F_GETLEASE, 0); }
#endif
