// include/orvane/abi/ioprio.h: I/O priority classes and their encoding.
#pragma once

#define IOPRIO_BITS 16
#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_MASK ((1u << IOPRIO_CLASS_SHIFT) - 1)
#define IOPRIO_PRIO_CLASS(prio) ((prio) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(prio) ((prio) & IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(cls, data) (((cls) << IOPRIO_CLASS_SHIFT) | (data))
