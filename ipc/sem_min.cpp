// No System V semaphores: tasks hold no undo records.
#include <orvane/sem.h>

extern "C" {
int sysv_sem_fork_copy(unsigned long, struct task_struct *) { return 0; }
void sysv_sem_exit(struct task_struct *) {}
}
