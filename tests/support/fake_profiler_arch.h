// fake_profiler_arch.h: controls of the host stand-in for the profiler's
// processor side.
#pragma once

struct profiler_ops;

extern int fake_profiler_arch_result; // -ENODEV by default
extern struct profiler_ops fake_profiler_arch_ops;
extern int fake_profiler_arch_exits;
