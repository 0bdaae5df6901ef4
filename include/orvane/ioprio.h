// include/orvane/ioprio.h: I/O priorities (a class in bits 13-15, a level
// below) and the two calls that read and set them.
#pragma once
#include <orvane/types.h>

#define IOPRIO_BITS 16
#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_MASK ((1u << IOPRIO_CLASS_SHIFT) - 1)
#define IOPRIO_PRIO_CLASS(prio) ((prio) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(prio) ((prio) & IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(cls, data) (((cls) << IOPRIO_CLASS_SHIFT) | (data))

enum {
	IOPRIO_CLASS_NONE = 0,
	IOPRIO_CLASS_RT = 1,
	IOPRIO_CLASS_BE = 2,
	IOPRIO_CLASS_IDLE = 3,
};

// Levels of the real-time and best-effort classes.
#define IOPRIO_BE_NR 8

enum {
	IOPRIO_WHO_PROCESS = 1,
	IOPRIO_WHO_PGRP = 2,
	IOPRIO_WHO_USER = 3,
};

// What a task without an I/O context reads as: class none, level 4.
#define IOPRIO_DEFAULT_NOCTX IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 4)

extern "C" {
struct task_struct;

int get_task_ioprio(struct task_struct *task);
// 0, -EPERM for a task the caller may not change, the security hook's
// refusal, or -ENOMEM.
int set_task_ioprio(struct task_struct *task, int ioprio);
// The priority a merged request keeps.
u16 ioprio_pick_best(u16 aprio, u16 bprio);

}

// Users of the priorities mostly want the contexts too.
#include <orvane/iocontext.h>
#include <orvane/syscalls.h>
