// include/orvane/sem.h: System V semaphore sets and the per-process undo
// records that reverse SEM_UNDO operations at exit.
#pragma once
#include <orvane/ipc.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>

#include <orvane/abi/ipc.h>

extern "C" {
struct task_struct;
struct seq_file;

struct sysv_sem {
	int semval;
	int sempid;
};

struct sysv_sem_undo;

struct sysv_sem_set {
	struct sysv_ipc_perm sem_perm;
	u32 sem_otime;
	u32 sem_ctime;
	struct sysv_sem *sem_base;
	struct list_head sem_pending;
	struct list_head list_id; // undo records of this set
	int sem_nsems;
	// the semaphores follow
};

struct sysv_sem_queue {
	struct list_head list;
	struct task_struct *sleeper;
	struct sysv_sem_undo *undo;
	int pid;
	volatile int status;
	struct sembuf *sops;
	int nsops;
	int alter;
};

struct sysv_sem_undo_list {
	atomic_t refcnt;
	spinlock_t lock;
	struct list_head list_proc;
};

struct sysv_sem_undo {
	struct list_head list_proc;
	struct rcu_callback rcu;
	struct sysv_sem_undo_list *ulp;
	struct list_head list_id;
	int semid;
	s16 *semadj;
};

// Shares or drops the undo records at fork: 0 or a negative error.
int sysv_sem_fork_copy(unsigned long clone_flags, struct task_struct *tsk);
// The same with its common case, a child that shares no undo records, in
// line: the call's frame cost more than the store.
static inline int sysv_sem_fork_copy_inline(unsigned long clone_flags, struct task_struct *tsk)
{
	if (!(clone_flags & CLONE_SYSVSEM)) {
		tsk->sysvsem_undo_list = nullptr;
		return 0;
	}
	return sysv_sem_fork_copy(clone_flags, tsk);
}
void sysv_sem_exit(struct task_struct *tsk);
int sysv_sem_try_ops(struct sysv_sem_set *sma, struct sembuf *sops, int nsops, struct sysv_sem_undo *un, int pid);
void sysv_sem_update_queue(struct sysv_sem_set *sma);
int sysv_sem_proc_row(struct seq_file *s, void *it);
}
