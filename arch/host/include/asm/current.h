// asm/current.h (host): the running task is a variable that the host's
// context switch (arch/host/switch.cpp) updates.
#pragma once

struct task_struct;
extern "C" {
extern struct task_struct *host_current_task;
struct task_struct *get_current(void);
}
#define current get_current()
