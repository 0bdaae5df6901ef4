/* The I/O-priority calls for the guest programs. */
#ifndef RT_IOPRIO_H
#define RT_IOPRIO_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ioprio.h>

#ifndef ESRCH
#endif
#define IOPRIO_WHO_PROCESS 1
#define IOPRIO_WHO_PGRP 2
#define IOPRIO_WHO_USER 3
#define IOPRIO_VALUE(cls, level) (((cls) << IOPRIO_CLASS_SHIFT) | (level))
#define IOPRIO_RT 1
#define IOPRIO_BE 2
#define IOPRIO_IDLE 3

static inline int rt_ioprio_set(int which, int who, int prio) { return (int)SC3(SYS_ioprio_set, which, who, prio); }
static inline int rt_ioprio_get(int which, int who) { return (int)SC2(SYS_ioprio_get, which, who); }
#endif
