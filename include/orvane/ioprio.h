// include/orvane/ioprio.h: I/O priorities (a class in bits 13-15, a level
// below) and the two calls that read and set them.
#pragma once
#include <orvane/types.h>

#include <orvane/abi/ioprio.h>

// Levels of the real-time and best-effort classes.
#define IOPRIO_BE_NR 8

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
