// asm/current.h (host): the running task comes from the test harness's
// scheduler stand-in.
#pragma once

struct task_struct;
extern "C" struct task_struct *get_current(void);
#define current get_current()
