// The two I/O-priority calls: set or read the priority of one process, a
// process group or every task of a user.
#include <orvane/ioprio.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/errno.h>

// Every thread of the process g.
template <typename F> static bool for_each_thread_of(struct task_struct *g, F f)
{
	struct task_struct *t = g;
	do {
		if (!f(t))
			return false;
		t = list_entry(t->thread_link.next, struct task_struct, thread_link);
	} while (t != g);
	return true;
}

// Every thread of every process; f answers false to stop the walk.
template <typename F> static void for_each_thread_of_all(F f)
{
	struct list_head *procs = &init_task.all_tasks_link;
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next)
		if (!for_each_thread_of(list_entry(pl, struct task_struct, all_tasks_link), f))
			return;
}

// Every process of a process group.
template <typename F> static void for_each_process_of_group(struct pid *grp, F f)
{
	for (struct hlist_node *n = grp->tasks[PIDTYPE_PGID].first; n; n = n->next)
		f(container_of(n, struct task_struct, pid_links[PIDTYPE_PGID].node));
}

// The uid a user request names: the caller's for 0, else a known user's
// (the reference is dropped at once: only the id is compared). False when
// there is no such user.
static bool ioprio_user_uid(int who, u32 *uid)
{
	if (!who) {
		*uid = current->cred->uid;
		return true;
	}
	struct user_struct *u = user_struct_lookup((u32)who);
	if (!u)
		return false;
	*uid = u->uid;
	user_struct_put(u);
	return true;
}

static bool task_uid_is(const struct task_struct *t, u32 uid) { return t->real_cred && t->real_cred->uid == uid; }

extern "C" {

long sys_ioprio_set(int which, int who, int ioprio)
{
	int cls = ioprio >> IOPRIO_CLASS_SHIFT, data = IOPRIO_PRIO_DATA(ioprio);
	switch (cls) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		if (data >= IOPRIO_BE_NR)
			return -EINVAL;
		break;
	case IOPRIO_CLASS_IDLE:
		break;
	case IOPRIO_CLASS_NONE:
		if (data)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}

	long ret = -ESRCH;
	read_lock(&tasklist_lock);
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			ret = set_task_ioprio(p, ioprio);
		break;
	}
	case IOPRIO_WHO_PGRP: {
		struct pid *grp = who ? find_vpid(who) : current->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
		if (grp)
			for_each_process_of_group(grp, [&](struct task_struct *p) {
				for_each_thread_of(p, [&](struct task_struct *t) {
					ret = set_task_ioprio(t, ioprio);
					return ret == 0;
				});
			});
		break;
	}
	case IOPRIO_WHO_USER: {
		u32 uid;
		if (!ioprio_user_uid(who, &uid))
			break;
		for_each_thread_of_all([&](struct task_struct *t) {
			if (!task_uid_is(t, uid))
				return true;
			ret = set_task_ioprio(t, ioprio);
			return ret == 0;
		});
		break;
	}
	default:
		ret = -EINVAL;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

long sys_ioprio_get(int which, int who)
{
	long ret = -ESRCH;
	auto take = [&](struct task_struct *t) {
		int prio = get_task_ioprio(t);
		ret = ret == -ESRCH ? prio : ioprio_pick_best((unsigned short)ret, (unsigned short)prio);
		return true;
	};
	read_lock(&tasklist_lock);
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			ret = get_task_ioprio(p);
		break;
	}
	case IOPRIO_WHO_PGRP: {
		struct pid *grp = who ? find_vpid(who) : current->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
		if (grp)
			for_each_process_of_group(grp, [&](struct task_struct *p) { for_each_thread_of(p, take); });
		break;
	}
	case IOPRIO_WHO_USER: {
		u32 uid;
		if (!ioprio_user_uid(who, &uid))
			break;
		for_each_thread_of_all([&](struct task_struct *t) { return task_uid_is(t, uid) ? take(t) : true; });
		break;
	}
	default:
		ret = -EINVAL;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

}
