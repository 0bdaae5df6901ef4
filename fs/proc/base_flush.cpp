// A released task's directories leave every /proc that shows it at once,
// so no cached dentry outlives the process it names.
#include "pid_internal.h"
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>

// Shrinks and drops the named child of parent, when it is cached; the
// child with a reference when keep is set.
static struct dentry *flush_child(struct dentry *parent, const char *name, bool keep)
{
	struct hashed_name q = {dentry_name_hash((const unsigned char *)name, (u32)strlen(name)), (u32)strlen(name),
				(const unsigned char *)name};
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

static void flush_in_mount(struct vfsmount *mnt, s32 pid, s32 tgid)
{
	if (!mnt)
		return;
	// The names are formatted once each: a process's leader has the same
	// number for both.
	char name[12], leader_name[12];
	snprintf(name, sizeof(name), "%d", pid);
	flush_child(mnt->mnt_root, name, false);
	if (!tgid)
		return;
	if (tgid != pid)
		snprintf(leader_name, sizeof(leader_name), "%d", tgid);
	struct dentry *leader = flush_child(mnt->mnt_root, tgid != pid ? leader_name : name, true);
	if (!leader)
		return;
	struct dentry *dir = flush_child(leader, "task", true);
	if (dir) {
		flush_child(dir, name, false);
		dput(dir);
	}
	dput(leader);
}

extern "C" void proc_task_dentries_drop(struct task_struct *task)
{
	struct pid *pid = task->pid_links[PIDTYPE_PID].pid;
	if (!pid)
		return;
	struct pid *tgid = task->thread_group_leader ? task->thread_group_leader->pid_links[PIDTYPE_PID].pid : nullptr;
	for (u32 i = 0; i <= pid->level; i++) {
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
