/* The I/O-priority calls for the guest programs. */
#ifndef RT_IOPRIO_H
#define RT_IOPRIO_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ioprio.h>

static inline int rt_ioprio_set(int which, int who, int prio) { return (int)SC3(SYS_ioprio_set, which, who, prio); }
static inline int rt_ioprio_get(int which, int who) { return (int)SC2(SYS_ioprio_get, which, who); }
#endif
