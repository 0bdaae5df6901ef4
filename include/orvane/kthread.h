// include/orvane/kthread.h: kernel threads. Declarations only, until
// kernel threads are built.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct task_struct;

// Created stopped; wake_up_process starts it.
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
	__printf(3, 4);
int wake_up_process(struct task_struct *tsk);
}
