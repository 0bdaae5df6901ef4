#include "task_fixture.h"
#include <cstdlib>
#include <cstring>
#include <orvane/radix-tree.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/idr.h>
#include <orvane/sem.h>


void tasks_boot_once()
{
	static bool done;
	if (done)
		return;
	done = true;
	pid_hash_table_init();
	pid_allocator_init();
	task_cache_init(16384);
	process_caches_init();
	nsproxy_cache_boot_init();
	cred_cache_init();
	uid_cache_boot_init();
	// The boot task's namespace set (the initial namespaces each hold one
	// reference for it) and context; the filesystem start-up mounts rootfs
	// as the root of the first mount namespace.
	init_task.namespaces = &boot_nsproxy;
	init_task.fs = &initial_fs_context;
	idr_cache_boot_init();
	vfs_boot_hashes_early();
	vfs_boot_caches_init(16384);
	radix_tree_boot_init(); // page-cache inserts preload tree nodes
	blk_ioc_init();         // fork makes I/O contexts
}

test_process *make_process(u32 caps)
{
	auto *tp = new test_process{};
	auto *p = (struct task_struct *)kmem_cache_zalloc(task_struct_cachep, GFP_KERNEL);
	p->kernel_stack = (void *)__get_free_pages(GFP_KERNEL, 1);
	memset(p->kernel_stack, 0, THREAD_SIZE);
	task_stack_info_of(p)->task = p;
	atomic_set(&p->ref_count, 2);
	p->big_lock_depth = -1;
	INIT_LIST_HEAD(&p->all_tasks_link);
	INIT_LIST_HEAD(&p->child_list);
	INIT_LIST_HEAD(&p->sibling_link);
	INIT_LIST_HEAD(&p->thread_link);
	INIT_LIST_HEAD(&p->traced_children);
	INIT_LIST_HEAD(&p->tracer_link);
	INIT_LIST_HEAD(&p->private_pending.list);
	INIT_LIST_HEAD(&p->pi_records);
	for (auto &l : p->cpu_timers)
		INIT_LIST_HEAD(&l);
	spin_lock_init(&p->alloc_lock);
	spin_lock_init(&p->pi_lock);
	prio_list_head_init(&p->pi_waiters);
	p->thread_group_leader = p;
	p->birth_parent = p->report_parent = &init_task;
	strcpy(p->comm, "parent");

	struct pid *pid = pid_alloc(&init_pid_ns);
	for (int t = 0; t < PIDTYPE_MAX; t++)
		pid_link_task(p, (enum pid_type)t, pid);
	p->thread_id = p->group_id = pid_nr(pid);

	auto *sig = (struct signal_cache *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	atomic_set(&sig->ref_count, 1);
	atomic_set(&sig->live_threads, 1);
	INIT_LIST_HEAD(&sig->group_pending.list);
	// The timer lists, as fork makes them.
	INIT_LIST_HEAD(&sig->posix_timers);
	for (auto &l : sig->cpu_timers)
		INIT_LIST_HEAD(&l);
	memcpy(sig->rlimits, init_signals.rlimits, sizeof(sig->rlimits));
	sig->rlimits[RLIMIT_NPROC] = {1000, 1000};
	sig->leader_pid = pid;
	p->group_signals = sig;

	auto *sh = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	atomic_set(&sh->ref_count, 1);
	sh->action = sh->own_action;
	sh->frozen = nullptr;
	memset(sh->own_action, 0, sizeof(sh->own_action));
	sh->own_action[1].handler = 0x1234;
	p->handlers = sh;

	p->fs = fs_context_copy(&initial_fs_context);
	int err;
	p->files = files_table_copy(&init_files, &err);
	get_nsproxy(&boot_nsproxy);
	p->namespaces = &boot_nsproxy;

	tp->user.uid = 1000;
	atomic_set(&tp->user.__count, 1);
	atomic_set(&tp->user.processes, 1);
	tp->cred = (struct cred *)calloc(1, sizeof(struct cred));
	atomic_set(&tp->cred->usage, 2);
	tp->cred->uid = 1000;
	tp->cred->user = &tp->user;
	tp->cred->cap_effective.cap[0] = caps;
	p->real_cred = p->cred = tp->cred;

	struct task_struct *saved = fake_current;
	fake_current = p;
	p->addr_space = p->active_addr_space = mm_struct_alloc_new();
	fake_current = saved;
	tp->task = p;
	return tp;
}

void release_task(struct task_struct *p)
{
	if (!list_empty(&p->sibling_link))
		list_del_init(&p->sibling_link);
	if (!list_empty(&p->thread_link))
		list_del_init(&p->thread_link);
	if (!list_empty(&p->all_tasks_link))
		list_del_init(&p->all_tasks_link);
	if (thread_group_leader(p) && p->pid_links[PIDTYPE_PGID].pid) {
		pid_unlink_task(p, PIDTYPE_PGID);
		pid_unlink_task(p, PIDTYPE_SID);
	}
	if (p->pid_links[PIDTYPE_PID].pid && p->pid_links[PIDTYPE_PID].pid != &boot_pid)
		pid_unlink_task(p, PIDTYPE_PID);
	sysv_sem_exit(p); // a CLONE_SYSVSEM fork may have given the leader an undo list
	if (p->files) {
		put_files_struct(p->files);
		p->files = nullptr;
	}
	fs_context_exit(p);
	sighand_put(p->handlers);
	if (atomic_dec_and_test(&p->group_signals->ref_count))
		signal_cache_free(p->group_signals);
	if (p->addr_space)
		mmput(p->addr_space);
	task_namespaces_exit(p);
	io_context_exit_task(p);
	p->exit_phase = EXIT_DEAD;
	put_task_struct(p);
	put_task_struct(p);
}

void destroy_process(test_process *tp)
{
	// The record was built here, not by fork: free it the same way but
	// through the standard path for everything it shares.
	struct task_struct *p = tp->task;
	atomic_add(2, &tp->cred->usage); // task_creds_release drops the two
	release_task(p);
	// Credential sets of its children die after a grace period and still
	// point at the per-user record inside tp.
	rcu_barrier();
	free(tp->cred);
	delete tp;
}
