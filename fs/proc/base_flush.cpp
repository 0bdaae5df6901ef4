// A released task's directories leave every /proc that shows it at once,
// so no cached dentry outlives the process it names; a PID namespace's own
// /proc mount goes with the namespace's first process.
#include "pid_internal.h"
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

// Shrinks and drops the named child of parent, when it is cached; the
// child with a reference when keep is set.
static struct dentry *flush_child(struct dentry *parent, const char *name, u32 len, bool keep)
{
	struct hashed_name q = {dentry_name_hash((const unsigned char *)name, len), len, (const unsigned char *)name};
	struct dentry *d = d_lookup(parent, &q);
	if (!d)
		return nullptr;
	if (keep)
		return d;
	shrink_dcache_parent(d);
	d_drop(d);
	dput(d);
	return nullptr;
}

// The decimal name of a pid number (0 and up) in buf; its length in len.
static const char *pid_name(char (&buf)[12], s32 nr, u32 *len)
{
	char *end = put_decimal(buf, (u32)nr);
	*end = 0;
	*len = (u32)(end - buf);
	return buf;
}

// Another thread's entry under its leader's task directory.
static noinline void flush_thread_entry(struct vfsmount *mnt, const char *name, u32 len, s32 tgid)
{
	char leader_buf[12];
	u32 leader_len;
	const char *leader_name = pid_name(leader_buf, tgid, &leader_len);
	struct dentry *leader = flush_child(mnt->mnt_root, leader_name, leader_len, true);
	if (!leader)
		return;
	struct dentry *dir = flush_child(leader, "task", 4, true);
	if (dir) {
		flush_child(dir, name, len, false);
		dput(dir);
	}
	dput(leader);
}

static void flush_in_mount(struct vfsmount *mnt, s32 pid, s32 tgid)
{
	if (!mnt)
		return;
	char buf[12];
	u32 len;
	const char *name = pid_name(buf, pid, &len);
	flush_child(mnt->mnt_root, name, len, false);
	// A leader's directory went with the line above, its task entries
	// with it: only another thread has its entry under its leader.
	if (tgid && tgid != pid)
		flush_thread_entry(mnt, name, len, tgid);
}

// The mark is made before the directory's dentry is added, inside an RCU
// read section: the pid it reaches is freed a grace period after the
// task lets go of it. A release that reads no mark drops nothing a drop
// would have found: a directory made after the read is made after a drop
// would have looked, and is for revalidation to refuse, as it was before.
extern "C" void proc_pid_dirs_mark(struct task_struct *task)
{
	rcu_read_lock();
	if (struct pid *pid = READ_ONCE(task->pid_links[PIDTYPE_PID].pid))
		if (!pid->proc_dirs)
			WRITE_ONCE(pid->proc_dirs, 1u);
	rcu_read_unlock();
}

extern "C" void pid_ns_proc_unmount(struct pid_ns_record *ns)
{
	struct vfsmount *mnt = ns->proc_mnt;
	if (!mnt)
		return;
	ns->proc_mnt = nullptr;
	mnt->mnt_expiry_mark = 0;
	mntput(mnt);
}

extern "C" void proc_task_dentries_drop(struct task_struct *task)
{
	struct pid *pid = task->pid_links[PIDTYPE_PID].pid;
	if (!pid)
		return;
	struct pid *tgid = task->thread_group_leader ? task->thread_group_leader->pid_links[PIDTYPE_PID].pid : nullptr;
	// Only /proc's directories of the pid's tasks are named by its numbers.
	for (u32 i = 0; READ_ONCE(pid->proc_dirs) && i <= pid->level; i++) {
		struct upid *upid = &pid->numbers[i];
		s32 tgid_nr = tgid && i <= tgid->level ? tgid->numbers[i].nr : 0;
		if (upid->ns)
			flush_in_mount(upid->ns->proc_mnt, upid->nr, tgid_nr);
	}
	// The namespace's first process takes the namespace's /proc with it;
	// another thread of that process leaves it be.
	if (pid->numbers[pid->level].nr == 1 && pid->numbers[pid->level].ns)
		pid_ns_proc_unmount(pid->numbers[pid->level].ns);
}
