// include/orvane/nsproxy.h: the namespaces a task lives in. Tasks share a
// set until one of them asks for a new namespace.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/sched.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

extern "C" {
struct task_struct;
struct fs_struct;
struct kmem_cache;
struct uts_namespace;
struct ipc_namespace;
struct mnt_ns;
struct pid_ns_record;
struct net_namespace;

struct nsproxy {
	atomic_t ref_count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_ns *mnt_ns;
	struct pid_ns_record *pid_ns;
	struct net_namespace *net_ns;
};

// Clone flags that ask for a new namespace.
#define CLONE_NEWNS_ANY 0x6c020000u

extern struct nsproxy boot_nsproxy;
extern struct kmem_cache *nsproxy_cache;

[[nodiscard]] int nsproxy_copy_for_fork(unsigned long flags, struct task_struct *task);
[[nodiscard]] int nsproxy_unshare_prepare(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *fs);
[[nodiscard]] int nsproxy_create_for_current(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *fs);
struct nsproxy *nsproxy_create_copy(unsigned long flags, struct task_struct *task, struct fs_struct *fs);
void nsproxy_switch_task(struct task_struct *task, struct nsproxy *new_nsp);
void task_namespaces_exit(struct task_struct *task);
void nsproxy_free(struct nsproxy *ns);
// The caller's namespace set (null for a task that has none yet).
struct nsproxy *current_nsproxy(void);
// Start-up call: the "nsproxy" cache.
int nsproxy_cache_boot_init(void);
}

static inline void get_nsproxy(struct nsproxy *ns) { atomic_inc(&ns->ref_count); }
// nsproxy_copy_for_fork with its common case, a child that shares the
// parent's set (or has none), in line.
static inline int nsproxy_copy_for_fork_inline(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old = tsk->namespaces;
	if (flags & CLONE_NEWNS_ANY)
		return nsproxy_copy_for_fork(flags, tsk);
	if (old)
		get_nsproxy(old);
	return 0;
}
static inline void put_nsproxy(struct nsproxy *ns)
{
	if (atomic_dec_and_test(&ns->ref_count))
		nsproxy_free(ns);
}
// The exit's detach in line. Storing null publishes nothing, so it needs
// no barrier before it; one processor without kernel preemption means no
// reader is still inside the old set once the pointer is gone.
static inline void task_namespaces_exit_inline(struct task_struct *task)
{
	struct nsproxy *ns = task->namespaces;
	if (!ns)
		return;
	WRITE_ONCE(task->namespaces, nullptr);
	put_nsproxy(ns);
}
