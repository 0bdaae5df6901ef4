// include/orvane/abi/ioprio.h: I/O priority classes, their encoding and
// whom the calls name.
#pragma once

#define IOPRIO_BITS 16
#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_MASK ((1u << IOPRIO_CLASS_SHIFT) - 1)
#define IOPRIO_PRIO_CLASS(prio) ((prio) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(prio) ((prio) & IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(cls, data) (((cls) << IOPRIO_CLASS_SHIFT) | (data))

#define IOPRIO_CLASS_NONE 0
#define IOPRIO_CLASS_RT 1
#define IOPRIO_CLASS_BE 2
#define IOPRIO_CLASS_IDLE 3

// The which of ioprio_set and ioprio_get.
#define IOPRIO_WHO_PROCESS 1
#define IOPRIO_WHO_PGRP 2
#define IOPRIO_WHO_USER 3
