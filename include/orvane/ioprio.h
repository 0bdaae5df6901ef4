// include/orvane/ioprio.h: I/O priorities.
#pragma once
#include <orvane/types.h>
#include <orvane/iocontext.h>

extern "C" {
// The priority to keep when two requests merge.
u16 ioprio_pick_best(u16 aprio, u16 bprio);
}
