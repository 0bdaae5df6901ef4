// Fakes of the neighbours of the thread, idle and system-call table code.
#pragma once
#include <orvane/types.h>
#include <functional>

extern u32 fake_random_value;
extern unsigned long fake_program_break;
extern unsigned long fake_sched_text_start, fake_sched_text_end;
extern int fake_sched_passes;
extern std::function<void()> fake_sched_pass_hook;
