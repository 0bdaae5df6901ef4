// include/orvane/pid.h: process identifiers. A pid record carries one
// number per pid-namespace level; tasks link to it as thread, process group
// and session.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>

#define PID_MAX_DEFAULT 32768
#define PID_MAX_LIMIT 32768
// Numbers below this are handed out only until the first wrap.
#define RESERVED_PIDS 300
#define PAGE_BITS_PIDMAP (4096 * 8)
#define PIDMAP_ENTRIES ((PID_MAX_LIMIT + PAGE_BITS_PIDMAP - 1) / PAGE_BITS_PIDMAP)

extern "C" {
struct kmem_cache;
struct pid_ns_record;
struct vfsmount;

// One number of a pid at one namespace level.
struct upid {
	s32 nr;
	struct pid_ns_record *ns;
	struct hlist_node pid_chain;
};

struct pid {
	atomic_t ref_count;
	u32 level;
	// Set once /proc has made a directory for a task of this pid (the
	// release drops those only then); cleared when the pid is made.
	u32 proc_dirs;
	struct hlist_head tasks[PIDTYPE_MAX];
	struct rcu_callback rcu;
	struct upid numbers[1]; // level + 1 entries
};

struct pidmap {
	atomic_t nr_free;
	void *page;
};

struct pid_ns_record {
	atomic_t ref_count;
	struct pidmap pidmap[PIDMAP_ENTRIES];
	s32 last_pid;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	u32 level;
	struct pid_ns_record *parent;
	// The internal mount of "proc" that shows this namespace.
	struct vfsmount *proc_mnt;
};

extern struct pid_ns_record init_pid_ns;
extern struct pid boot_pid;
extern int pid_max;
extern const int pid_max_min, pid_max_max;
extern spinlock_t pidmap_lock;

// A new pid with a number in the namespace and each one above it; an
// error pointer: -EAGAIN when a namespace has no free number left,
// -ENOMEM when memory ran out.
struct pid *pid_alloc(struct pid_ns_record *ns);
void put_pid(struct pid *pid);
void pid_release(struct pid *pid);
void pid_free_rcu(struct rcu_callback *rhp);

void pid_link_task(struct task_struct *task, enum pid_type type, struct pid *pid);
void pid_unlink_task(struct task_struct *task, enum pid_type type);
// As pid_unlink_task of the task's own pid (PIDTYPE_PID) for a task being
// reaped: a pid whose last link this was is unhashed and its numbers
// freed, and it is returned for the caller to drop after a grace period
// (null when other tasks still use it). A task without a pid or with the
// boot pid keeps its link (null). The caller holds interrupts off.
struct pid *pid_unlink_task_reaped(struct task_struct *task);
void pid_link_change(struct task_struct *task, enum pid_type type, struct pid *pid);
void pid_link_transfer(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type);

struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *pid_task_get_ref(struct pid *pid, enum pid_type type);
struct pid *task_pid_get_ref(struct task_struct *task, enum pid_type type);

s32 pid_number_in_ns(struct pid *pid, struct pid_ns_record *ns);
s32 pid_vnr(struct pid *pid);
s32 __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_ns_record *ns);
s32 task_tgid_nr_ns(struct task_struct *task, struct pid_ns_record *ns);
struct pid_ns_record *task_active_pid_ns(struct task_struct *task);
int is_container_init(struct task_struct *task);

struct pid *find_pid_ns(s32 nr, struct pid_ns_record *ns);
struct task_struct *task_lookup_by_nr_ns(s32 nr, struct pid_ns_record *ns);
struct task_struct *find_task_by_vpid(s32 nr);
struct pid *find_vpid(s32 nr);
struct pid *find_get_pid(s32 nr);
struct pid *pid_find_next_used(s32 nr, struct pid_ns_record *ns);
int pidmap_next_used(struct pid_ns_record *ns, int last);

void pid_hash_table_init(void);
void pid_allocator_init(void);
}

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		atomic_inc(&pid->ref_count);
	return pid;
}
// The task's link taken out of its pid's list and cleared; the pid when
// no task uses it any more in any of its lists, else null.
static __always_inline struct pid *pid_link_drop_inline(struct task_struct *task, enum pid_type type)
{
	struct pid_link *link = &task->pid_links[type];
	struct pid *pid = link->pid;
	hlist_del_init(&link->node);
	link->pid = nullptr;
	if (!pid)
		return nullptr;
	for (int tmp = 0; tmp < PIDTYPE_MAX; tmp++)
		if (!hlist_empty(&pid->tasks[tmp]))
			return nullptr;
	return pid;
}
// pid_unlink_task in line: the link dropped, a pid left unused released.
static __always_inline void pid_unlink_task_inline(struct task_struct *task, enum pid_type type)
{
	if (struct pid *unused = pid_link_drop_inline(task, type))
		pid_release(unused);
}
static inline struct pid *task_pid(const struct task_struct *t) { return t->pid_links[PIDTYPE_PID].pid; }
static inline s32 task_pid_vnr(struct task_struct *t) { return __task_pid_nr_ns(t, PIDTYPE_PID, nullptr); }
static inline s32 pid_nr(const struct pid *pid) { return pid ? pid->numbers[0].nr : 0; }
// task_active_pid_ns in line, for the fork and exit paths that ask on
// every task.
static inline struct pid_ns_record *task_active_pid_ns_inline(const struct task_struct *task)
{
	struct pid *pid = task_pid(task);
	return pid ? pid->numbers[pid->level].ns : nullptr;
}
// pid_number_in_ns in line.
static inline s32 pid_number_in_ns_inline(const struct pid *pid, const struct pid_ns_record *ns)
{
	// No namespace (a caller that lost its pid) sees nothing.
	if (pid && ns && ns->level <= pid->level) {
		const struct upid *upid = &pid->numbers[ns->level];
		if (upid->ns == ns)
			return upid->nr;
	}
	return 0;
}
// The number of a task the caller holds and whose pid cannot change under
// it (a child forked and not started yet), as the caller sees it:
// task_pid_vnr without the read-side section or the calls.
static inline s32 task_pid_vnr_held(const struct task_struct *t)
{
	// A caller of the initial namespace sees every pid's number of level 0.
	const struct pid *own = task_pid(current);
	if (likely(own && own->level == 0))
		return pid_nr(task_pid(t));
	return pid_number_in_ns_inline(task_pid(t), task_active_pid_ns_inline(current));
}
// pid_link_task for a group or session link, or a pid no task uses yet,
// in line: the task goes at the head of the pid's list (a thread's own link
// to a pid in use has a place of its own, after the first task).
static inline void pid_link_head_inline(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	struct pid_link *link = &task->pid_links[type];
	link->pid = pid;
	hlist_add_head(&link->node, &pid->tasks[type]);
}
