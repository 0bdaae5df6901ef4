// include/orvane/sem.h: System V semaphores, as far as tasks hold them.
#pragma once

extern "C" {
struct task_struct;

// Shares or drops the undo records at fork: 0 or a negative error.
int sysv_sem_fork_copy(unsigned long clone_flags, struct task_struct *tsk);
void sysv_sem_exit(struct task_struct *tsk);
}
