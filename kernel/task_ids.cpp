// The calls that tell the caller who it is: its process and thread ids in
// its own namespace, its parent's, and the ids of its credentials.
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/rcupdate.h>

extern "C" {

long sys_getpid(void) { return task_tgid_nr_ns(current, task_active_pid_ns(current)); }

long sys_gettid(void) { return task_pid_vnr(current); }

// The real parent can exit and be replaced at any moment: read it once.
long sys_getppid(void)
{
	rcu_read_lock();
	struct task_struct *parent = __atomic_load_n(&current->birth_parent, __ATOMIC_RELAXED);
	long pid = task_tgid_nr_ns(parent, task_active_pid_ns(current));
	rcu_read_unlock();
	return pid;
}

long sys_getuid(void) { return current->cred->uid; }
long sys_geteuid(void) { return current->cred->euid; }
long sys_getgid(void) { return current->cred->gid; }
long sys_getegid(void) { return current->cred->egid; }
}
