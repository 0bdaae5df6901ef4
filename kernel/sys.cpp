// The calls that read and change the caller's own attributes: ids,
// process groups and sessions, priorities, resource limits and usage,
// times, the file-creation mask, the host and domain names, and prctl.
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/tty.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/mm_types.h>
#include <orvane/posix-timers.h>
#include <orvane/jiffies.h>
#include <orvane/rwsem.h>
#include <orvane/utsname.h>
#include <orvane/nsproxy.h>
#include <orvane/mm.h>
#include <orvane/reboot.h>
#include <orvane/seccomp.h>
#include <orvane/syspage.h>
#include <orvane/perf_event.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/abi/prctl.h>
#include <asm/processor.h>
#include <asm/syscall.h>


// "Leave this id as it is."
static constexpr u32 ID_KEEP = ~0u;

namespace {

// Commit or drop a prepared set on the way out of a setter.
long cred_finish(struct cred *n, long err)
{
	// The prepared set is private until commit_creds, so a setter may fill in fields first and
	// check permission afterwards: any nonzero err drops the whole set and current->cred stays as
	// it was. Either branch gives n up, so a caller must return straight after this call.
	if (err) {
		abort_creds(n);
		return err;
	}
	return commit_creds(n);
}

u32 task_rlimit_cur(int resource) { return current->group_signals->rlimits[resource].rlim_cur; }

} // namespace

extern "C" {

// Moves the prepared set to the per-user record of its new real uid,
// unless that user already runs as many processes as RLIMIT_NPROC allows
// (root is exempt).
int cred_set_user(struct cred *n)
{
	// The lookup goes by n->uid, so a setter has to store the new real uid in the set before it
	// calls here.
	struct user_struct *u = user_struct_get_or_alloc(&init_user_namespace, n->uid);
	if (!u)
		return -EAGAIN;
	// The root exemption covers the process count alone; user_switch_allowed can still refuse
	// root. The count is compared before the caller is moved, so with a limit of 10 a user at 9 is
	// accepted and one at 10 is refused.
	if (!user_switch_allowed(u, current) ||
	    ((u32)atomic_read(&u->processes) >= task_rlimit_cur(RLIMIT_NPROC) && u != &root_user_record)) {
		// On refusal n->user is still the old record with its own reference, so only the reference
		// just taken on u goes back and the caller can abort n as usual.
		user_struct_put(u);
		return -EAGAIN;
	}
	// The set now owns the reference taken on u in place of the one it held on the old record.
	user_struct_put(n->user);
	n->user = u;
	return 0;
}

// With CAP_SETUID all four user ids change for good. Without it only the effective and filesystem
// ids move, and only to the real or saved id: with real 1000 and saved 2000, setuid(1000) leaves
// the saved 2000 in place, so a later setuid(2000) still works.
long sys_setuid(u32 uid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (capable(CAP_SETUID)) {
		n->uid = n->suid = uid;
		if (uid != old->uid) {
			int err = cred_set_user(n);
			if (err)
				return cred_finish(n, err);
		}
	} else if (uid != old->uid && uid != n->suid) {
		return cred_finish(n, -EPERM);
	}
	n->euid = n->fsuid = uid;
	// The fixup compares the old and new sets, so it must run while both exist and after all ids
	// are final. Its result goes in as err: a nonzero value drops the set instead of committing
	// it.
	return cred_finish(n, capability_setuid_fixup(n, old, LSM_SETID_ID));
}

// The real id may become the old real or effective id, the effective id any of the old three;
// other values need CAP_SETUID. The checks read old, not n, so setreuid can swap the two ids in
// one call.
long sys_setreuid(u32 ruid, u32 euid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (ruid != ID_KEEP) {
		n->uid = ruid;
		if (old->uid != ruid && old->euid != ruid && !capable(CAP_SETUID))
			return cred_finish(n, -EPERM);
	}
	if (euid != ID_KEEP) {
		n->euid = euid;
		if (old->uid != euid && old->euid != euid && old->suid != euid && !capable(CAP_SETUID))
			return cred_finish(n, -EPERM);
	}
	// The per-user record follows the real uid alone; a change of only the effective id does not
	// move the process to another user's count.
	if (n->uid != old->uid) {
		int err = cred_set_user(n);
		if (err)
			return cred_finish(n, err);
	}
	// The saved id follows the new effective id when a real id was given or the effective id
	// leaves the old real id. With real 1000, effective 0 and saved 0, setreuid(-1, 1000) keeps
	// saved 0, so the caller can return to 0; setreuid(1000, 1000) sets saved to 1000.
	if (ruid != ID_KEEP || (euid != ID_KEEP && euid != old->uid))
		n->suid = n->euid;
	n->fsuid = n->euid;
	return cred_finish(n, capability_setuid_fixup(n, old, LSM_SETID_RE));
}

}

// One of the three ids (or unchanged).
static bool id_is_one_of(u32 id, u32 a, u32 b, u32 c) { return id == ID_KEEP || id == a || id == b || id == c; }

extern "C" {

// Each id is given on its own and the saved id is not derived from the others. Without CAP_SETUID
// each must be one of the old three or -1, and all three are checked before n is touched.
long sys_setresuid(u32 ruid, u32 euid, u32 suid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (!capable(CAP_SETUID) &&
	    !(id_is_one_of(ruid, old->uid, old->euid, old->suid) && id_is_one_of(euid, old->uid, old->euid, old->suid) &&
	      id_is_one_of(suid, old->uid, old->euid, old->suid)))
		return cred_finish(n, -EPERM);
	if (ruid != ID_KEEP) {
		n->uid = ruid;
		if (ruid != old->uid) {
			int err = cred_set_user(n);
			if (err)
				return cred_finish(n, err);
		}
	}
	if (euid != ID_KEEP)
		n->euid = euid;
	if (suid != ID_KEEP)
		n->suid = suid;
	// This runs even when euid was -1, so setresuid(-1, -1, -1) still pulls a differing fsuid back
	// to the effective id.
	n->fsuid = n->euid;
	return cred_finish(n, capability_setuid_fixup(n, old, LSM_SETID_RES));
}

// The old fsuid is the answer on every path, success or failure, so a caller learns whether the
// change took by asking again with -1.
long sys_setfsuid(u32 uid)
{
	const struct cred *old = current->cred;
	// Copied by value up front, because it is still returned after commit_creds has replaced the
	// set.
	u32 old_fsuid = old->fsuid;
	// -1 is no id: the call only reports, even for a privileged caller.
	if (uid == ID_KEEP)
		return old_fsuid;
	struct cred *n = prepare_creds();
	if (!n)
		return old_fsuid;
	// An id equal to the present fsuid is permitted but changes nothing, so it goes to the abort
	// below rather than committing an identical set.
	if ((uid == old->uid || uid == old->euid || uid == old->suid || uid == old->fsuid || capable(CAP_SETUID)) &&
	    uid != old_fsuid) {
		n->fsuid = uid;
		// A refusal by the fixup falls through to abort_creds, and the caller sees the same return
		// value as on success.
		if (capability_setuid_fixup(n, old, LSM_SETID_FS) == 0) {
			commit_creds(n);
			return old_fsuid;
		}
	}
	abort_creds(n);
	return old_fsuid;
}

// The group setters follow the user ones but need no user record and no capability fixup, so they
// commit directly.
long sys_setgid(u32 gid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (capable(CAP_SETGID))
		n->gid = n->egid = n->sgid = n->fsgid = gid;
	else if (gid == old->gid || gid == old->sgid)
		n->egid = n->fsgid = gid;
	else
		return cred_finish(n, -EPERM);
	return commit_creds(n);
}

long sys_setregid(u32 rgid, u32 egid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (rgid != ID_KEEP) {
		n->gid = rgid;
		if (old->gid != rgid && old->egid != rgid && !capable(CAP_SETGID))
			return cred_finish(n, -EPERM);
	}
	if (egid != ID_KEEP) {
		n->egid = egid;
		if (old->gid != egid && old->egid != egid && old->sgid != egid && !capable(CAP_SETGID))
			return cred_finish(n, -EPERM);
	}
	// Same rule as for user ids: with real 100, effective 50 and saved 50, setregid(-1, 100)
	// leaves saved at 50, and group 50 stays reachable.
	if (rgid != ID_KEEP || (egid != ID_KEEP && egid != old->gid))
		n->sgid = n->egid;
	n->fsgid = n->egid;
	return commit_creds(n);
}

long sys_setresgid(u32 rgid, u32 egid, u32 sgid)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const struct cred *old = current->cred;
	if (!capable(CAP_SETGID) &&
	    !(id_is_one_of(rgid, old->gid, old->egid, old->sgid) && id_is_one_of(egid, old->gid, old->egid, old->sgid) &&
	      id_is_one_of(sgid, old->gid, old->egid, old->sgid)))
		return cred_finish(n, -EPERM);
	if (rgid != ID_KEEP)
		n->gid = rgid;
	if (egid != ID_KEEP)
		n->egid = egid;
	if (sgid != ID_KEEP)
		n->sgid = sgid;
	n->fsgid = n->egid;
	return commit_creds(n);
}

// Like sys_setfsuid, this returns the old id whether or not the change was made, even when no set
// could be allocated.
long sys_setfsgid(u32 gid)
{
	const struct cred *old = current->cred;
	u32 old_fsgid = old->fsgid;
	if (gid == ID_KEEP)
		return old_fsgid;
	struct cred *n = prepare_creds();
	if (!n)
		return old_fsgid;
	if ((gid == old->gid || gid == old->egid || gid == old->sgid || gid == old->fsgid || capable(CAP_SETGID)) &&
	    gid != old_fsgid) {
		n->fsgid = gid;
		commit_creds(n);
		return old_fsgid;
	}
	abort_creds(n);
	return old_fsgid;
}

}

// Three ids to user memory, each its own store.
static long put_three_ids(u32 a, u32 b, u32 c, u32 __user *pa, u32 __user *pb, u32 __user *pc)
{
	// The stores run left to right and stop at the first fault, so ids written before it remain in
	// user memory although the call returns -EFAULT.
	if (put_user(a, pa) || put_user(b, pb) || put_user(c, pc))
		return -EFAULT;
	return 0;
}

extern "C" {

long sys_getresuid(u32 __user *ruid, u32 __user *euid, u32 __user *suid)
{
	const struct cred *c = current->cred;
	return put_three_ids(c->uid, c->euid, c->suid, ruid, euid, suid);
}

long sys_getresgid(u32 __user *rgid, u32 __user *egid, u32 __user *sgid)
{
	const struct cred *c = current->cred;
	return put_three_ids(c->gid, c->egid, c->sgid, rgid, egid, sgid);
}

long sys_umask(int mask)
{
	// One atomic exchange gives back the old mask and sets the new one, so threads sharing this fs
	// cannot both be told the same old value. Bits outside 0777 are dropped: 01022 is stored as
	// 022.
	return __atomic_exchange_n(&current->fs->umask, (u32)mask & 0777, __ATOMIC_SEQ_CST);
}

}

// Process groups and sessions.

static struct pid *task_group_pid(struct task_struct *p, enum pid_type type)
{
	// Group and session links are read from the thread group leader, so any thread of a process
	// gives the same answer.
	return p->thread_group_leader->pid_links[type].pid;
}

extern "C" {

long sys_getpgid(s32 pid)
{
	struct pid *grp;
	// The RCU section spans both the lookup and pid_vnr, since no reference is taken on the task
	// or its pid.
	rcu_read_lock();
	if (!pid) {
		grp = task_group_pid(current, PIDTYPE_PGID);
	} else {
		struct task_struct *p = find_task_by_vpid(pid);
		grp = p ? task_group_pid(p, PIDTYPE_PGID) : nullptr;
	}
	long r = grp ? pid_vnr(grp) : -ESRCH;
	rcu_read_unlock();
	return r;
}

long sys_getpgrp(void) { return sys_getpgid(0); }

long sys_getsid(s32 pid)
{
	struct pid *sid;
	rcu_read_lock();
	if (!pid) {
		sid = task_group_pid(current, PIDTYPE_SID);
	} else {
		struct task_struct *p = find_task_by_vpid(pid);
		sid = p ? task_group_pid(p, PIDTYPE_SID) : nullptr;
	}
	long r = sid ? pid_vnr(sid) : -ESRCH;
	rcu_read_unlock();
	return r;
}

// Fails with -EPERM if the process already leads a session or if a process group with its pid
// number exists. A group leader with pid 50 is thus refused while group 50 has members; its forked
// child, with a fresh pid, is accepted.
long sys_setsid(void)
{
	struct task_struct *leader = current->thread_group_leader;
	struct pid *sid = task_pid(leader);
	long r = -EPERM;
	struct tty *old_tty = nullptr;
	struct pid *old_pgrp = nullptr;
	// Held for writing so that the test for an existing group and the relinking are one step to
	// anyone who holds tasklist_lock.
	write_lock_irq(&tasklist_lock);
	if (!leader->group_signals->session_leader && !pid_task(sid, PIDTYPE_PGID)) {
		leader->group_signals->session_leader = 1;
		pid_link_change(leader, PIDTYPE_SID, sid);
		pid_link_change(leader, PIDTYPE_PGID, sid);
		// A new session starts without a controlling terminal; the old
		// link's references go below.
		old_tty = leader->group_signals->controlling_tty;
		// The pointers are detached under the lock and their references dropped after it, which
		// keeps the release work out of the section with interrupts off. On failure both stay
		// null.
		old_pgrp = leader->group_signals->tty_old_pgrp;
		leader->group_signals->controlling_tty = nullptr;
		leader->group_signals->tty_old_pgrp = nullptr;
		r = pid_vnr(sid);
	}
	write_unlock_irq(&tasklist_lock);
	tty_kref_put(old_tty);
	put_pid(old_pgrp);
	return r;
}

// The target must be the caller's own process or a child of any of its threads that is in the same
// session and has not yet run exec. A pid of 0 means the caller, a pgid of 0 a group named after
// the target.
long sys_setpgid(s32 pid, s32 pgid)
{
	struct task_struct *me = current->thread_group_leader;
	if (!pid)
		pid = task_pid_vnr(me);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	long err = -ESRCH;
	write_lock_irq(&tasklist_lock);
	struct task_struct *p = find_task_by_vpid(pid);
	// Declared without an initializer ahead of the gotos, because C++ does not let a goto jump
	// over an initialized local of the same scope.
	struct pid *pgrp;
	if (!p)
		goto out;
	err = -EINVAL;
	if (!thread_group_leader(p))
		goto out;
	// Each err is set before the test that may jump out with it, so the order of the tests decides
	// which error a caller gets when several apply.
	if (p->birth_parent && p->birth_parent->thread_group_leader == me) {
		err = -EPERM;
		if (task_group_pid(p, PIDTYPE_SID) != task_group_pid(me, PIDTYPE_SID))
			goto out;
		err = -EACCES;
		if (p->bit_flags & TBIT_DID_EXEC)
			goto out;
	} else {
		err = -ESRCH;
		if (p != me)
			goto out;
	}
	err = -EPERM;
	// A session leader stays in its own group; moving it would break the match of session, group
	// and pid that sys_setsid set up.
	if (p->group_signals->session_leader)
		goto out;
	pgrp = task_pid(p);
	// Joining another group needs a living member in the caller's session. When pgid equals pid no
	// group need exist: the target's own pid becomes the group.
	if (pgid != pid) {
		pgrp = find_vpid(pgid);
		struct task_struct *g = pgrp ? pid_task(pgrp, PIDTYPE_PGID) : nullptr;
		if (!g || task_group_pid(g, PIDTYPE_SID) != task_group_pid(me, PIDTYPE_SID))
			goto out;
	}
	if (task_group_pid(p, PIDTYPE_PGID) != pgrp)
		pid_link_change(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	write_unlock_irq(&tasklist_lock);
	return err;
}

}

// Priorities.

// Every thread of every process.
template <typename F> static void for_each_thread_of_all(F f) REQUIRES_SHARED(tasklist_lock)
{
	// The link in init_task serves as the list head, so init_task itself is not handed to f.
	struct list_head *procs = &init_task.all_tasks_link;
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
		struct task_struct *g = list_entry(pl, struct task_struct, all_tasks_link);
		struct task_struct *t = g;
		// The threads form a ring without a separate head, so the leader is visited first and
		// reaching it again ends the walk.
		do {
			f(t);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
}

// The tasks of a priority request, handed to f; -EINVAL for a bad which,
// -ESRCH when the user has no record, else 0.
template <typename F> static long for_each_priority_target(int which, int who, F f) REQUIRES_SHARED(tasklist_lock)
{
	switch (which) {
	case PRIO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		// A missing task is not an error here: f is simply not called, and the -ESRCH the callers
		// start from stays as their result.
		if (p)
			f(p);
		return 0;
	}
	case PRIO_PGRP: {
		struct pid *grp = who ? find_vpid(who) : task_group_pid(current, PIDTYPE_PGID);
		if (!grp)
			return 0;
		// The next link is read after f returns, so f must not unlink the task from its group.
		for (struct hlist_node *n = grp->tasks[PIDTYPE_PGID].first; n; n = n->next)
			f(container_of(n, struct task_struct, pid_links[PIDTYPE_PGID].node));
		return 0;
	}
	case PRIO_USER: {
		u32 uid = who ? (u32)who : current->cred->uid;
		struct user_struct *u = nullptr;
		// For another uid, a missing user record answers -ESRCH without walking all threads.
		if (uid != current->cred->uid) {
			u = user_struct_lookup(uid);
			if (!u)
				return -ESRCH;
		}
		for_each_thread_of_all([&](struct task_struct *t) {
			if (t->real_cred && t->real_cred->uid == uid)
				f(t);
		});
		user_struct_put(u);
		return 0;
	}
	default:
		return -EINVAL;
	}
}

extern "C" {

// The error argument carries the result over a series of targets. The first success turns -ESRCH
// into 0, a failure replaces what came before, and later successes keep it: success, -EPERM,
// success ends as -EPERM.
int task_set_one_priority(struct task_struct *p, int nice, int error)
{
	const struct cred *me = current->cred, *pc = p->real_cred;
	if (pc->uid != me->euid && pc->euid != me->euid && !capable(CAP_SYS_NICE))
		return -EPERM;
	// Only a lower nice value, meaning a higher priority, needs task_can_nice; staying equal or
	// going up does not.
	if (nice < task_nice(p) && !task_can_nice(p, nice))
		return -EACCES;
	int err = capability_setnice_allow(p, nice);
	if (err)
		return err;
	if (error == -ESRCH)
		error = 0;
	set_user_nice(p, nice);
	return error;
}

long sys_getpriority(int which, int who)
{
	// The cast turns a negative which into a large number, so one comparison rejects both ends.
	if ((unsigned int)which > PRIO_USER)
		return -EINVAL;
	long best = -ESRCH;
	read_lock(&tasklist_lock);
	long err = for_each_priority_target(which, who, [&](struct task_struct *p) {
		// Nice values are turned into 40 to 1 (-20 gives 40, 19 gives 1), so a result is positive
		// and cannot be mistaken for an error. The largest value wins, which is the most favoured
		// target.
		long v = 20 - task_nice(p);
		if (v > best)
			best = v;
	});
	read_unlock(&tasklist_lock);
	return err ? err : best;
}

long sys_setpriority(int which, int who, int nice)
{
	if ((unsigned int)which > PRIO_USER)
		return -EINVAL;
	if (nice < -20)
		nice = -20;
	if (nice > 19)
		nice = 19;
	int error = -ESRCH;
	read_lock(&tasklist_lock);
	long err = for_each_priority_target(which, who, [&](struct task_struct *p) {
		error = task_set_one_priority(p, nice, error);
	});
	read_unlock(&tasklist_lock);
	return err ? err : error;
}

}

// Resource limits.

static void rlimit_read(unsigned int resource, struct rlimit *out)
{
	struct task_struct *leader = current->thread_group_leader;
	// The lock keeps rlim_cur and rlim_max from being read as halves of two different updates; the
	// writers take the same leader's alloc_lock.
	spin_lock(&leader->alloc_lock);
	*out = current->group_signals->rlimits[resource];
	spin_unlock(&leader->alloc_lock);
}

extern "C" {

long sys_ugetrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	struct rlimit r;
	rlimit_read(resource, &r);
	return copy_to_user(rlim, &r, sizeof(r)) ? -EFAULT : 0;
}

// The old call's user space holds limits as signed values.
long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	struct rlimit r;
	rlimit_read(resource, &r);
	// Larger limits, RLIM_INFINITY among them, would read as negative there, so they are reported
	// as 0x7fffffff; the stored limit is unchanged.
	if (r.rlim_cur > 0x7fffffffu)
		r.rlim_cur = 0x7fffffffu;
	if (r.rlim_max > 0x7fffffffu)
		r.rlim_max = 0x7fffffffu;
	return copy_to_user(rlim, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_setrlimit(unsigned int resource, const struct rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	struct rlimit n;
	if (copy_from_user(&n, rlim, sizeof(n)))
		return -EFAULT;
	if (n.rlim_cur > n.rlim_max)
		return -EINVAL;
	struct rlimit old;
	rlimit_read(resource, &old);
	// Lowering the hard limit is open to everyone, but raising it again needs CAP_SYS_RESOURCE.
	if (n.rlim_max > old.rlim_max && !capable(CAP_SYS_RESOURCE))
		return -EPERM;
	// nr_open binds privileged callers too, since this test has no capability escape.
	if (resource == RLIMIT_NOFILE && n.rlim_max > (u32)nr_open)
		return -EPERM;
	// A CPU limit of 0 would never fire: the first second is the least.
	if (resource == RLIMIT_CPU && n.rlim_cur == 0)
		n.rlim_cur = 1;
	struct task_struct *leader = current->thread_group_leader;
	spin_lock(&leader->alloc_lock);
	current->group_signals->rlimits[resource] = n;
	spin_unlock(&leader->alloc_lock);
	if (resource == RLIMIT_CPU && n.rlim_cur != RLIM_INFINITY)
		cpu_rlimit_rearm(n.rlim_cur);
	return 0;
}

}

extern "C" {

// With one processor both answers are 0. A null pointer means that value is not wanted, and the
// third argument is ignored.
long sys_getcpu(u32 __user *cpu, u32 __user *node, void __user *)
{
	if (cpu && put_user(0u, cpu))
		return -EFAULT;
	if (node && put_user(0u, node))
		return -EFAULT;
	return 0;
}

}

// prctl.

static long prctl_mce_kill(unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5)
{
	if (a4 || a5)
		return -EINVAL;
	u32 &f = current->process_flags;
	switch (a2) {
	case 0:
		if (a3)
			return -EINVAL;
		// PF_MCE_EARLY may stay set here; PR_MCE_KILL_GET tests PF_MCE_PROCESS first and then
		// reports 2 regardless.
		f &= ~PF_MCE_PROCESS;
		return 0;
	case 1:
		f |= PF_MCE_PROCESS;
		switch (a3) {
		case 0:
			f &= ~PF_MCE_EARLY;
			return 0;
		case 1:
			f |= PF_MCE_EARLY;
			return 0;
		case 2:
			// Undoes the flag set just above, which brings the task back to the state that reads
			// as 2.
			f &= ~(PF_MCE_PROCESS | PF_MCE_EARLY);
			return 0;
		default:
			return -EINVAL;
		}
	default:
		return -EINVAL;
	}
}

extern "C" {

long sys_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5)
{
	// The capability code sees every option first; -ENOSYS means it does not handle this one, and
	// any other value, 0 included, is final.
	long r = capability_prctl(option, a2, a3, a4, a5);
	if (r != -ENOSYS)
		return r;
	struct task_struct *me = current;
	switch (option) {
	case PR_SET_PDEATHSIG:
		if (a2 > 64)
			return -EINVAL;
		me->parent_death_signal = (u32)a2;
		return 0;
	case PR_GET_PDEATHSIG:
		return put_user(me->parent_death_signal, (u32 __user *)a2) ? -EFAULT : 0;
	case PR_GET_DUMPABLE:
		return me->addr_space ? mm_dumpable_get(me->addr_space) : 0;
	case PR_SET_DUMPABLE:
		if (a2 > 1)
			return -EINVAL;
		if (me->addr_space)
			mm_dumpable_set(me->addr_space, (int)a2);
		return 0;
	case PR_GET_UNALIGN:
		return arch_get_unaligned_ctl(me, a2);
	case PR_SET_UNALIGN:
		return arch_set_unaligned_ctl(me, (unsigned int)a2);
	case PR_GET_FPEXC:
		return arch_get_fp_exc_mode(me, a2);
	case PR_SET_FPEXC:
		return arch_set_fp_exc_mode(me, (unsigned int)a2);
	case PR_GET_TIMING: // statistical only
		return 0;
	case PR_SET_TIMING:
		return a2 ? -EINVAL : 0;
	case PR_SET_NAME: {
		char comm[sizeof(me->comm)];
		// One byte is held back for the terminator, since a name that fills the buffer is copied
		// without one. Longer names are cut, not refused.
		long n = strncpy_from_user(comm, (const char __user *)a2, sizeof(comm) - 1);
		if (n < 0)
			return -EFAULT;
		comm[n] = 0;
		task_comm_set(me, comm);
		return 0;
	}
	case PR_GET_NAME:
		return copy_to_user((void __user *)a2, me->comm, sizeof(me->comm)) ? -EFAULT : 0;
	case PR_SYSPAGE_SLOT:
		return start_export_task_ustime();
	case PR_SET_FAULT_NOTIFY:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		me->inherited.fault_notify = 1;
		return 0;
	case PR_GET_ENDIAN:
		return arch_get_endian_mode(me, a2);
	case PR_SET_ENDIAN:
		return arch_set_endian_mode(me, (unsigned int)a2);
	case PR_GET_SECCOMP:
		return seccomp_mode_get();
	case PR_SET_SECCOMP:
		return seccomp_mode_set(a2);
	case PR_SET_TIMERSLACK:
		// A slack of 0 is not stored: it restores the task's default.
		me->inherited.timer_slack_ns = a2 ? a2 : me->default_timer_slack_ns;
		return 0;
	case PR_GET_TIMERSLACK:
		return (long)me->inherited.timer_slack_ns;
	case PR_TASK_PERF_EVENTS_DISABLE:
		return perf_owned_events_disable();
	case PR_TASK_PERF_EVENTS_ENABLE:
		return perf_owned_events_enable();
	case PR_MCE_KILL:
		return prctl_mce_kill(a2, a3, a4, a5);
	case PR_MCE_KILL_GET:
		if (a2 || a3 || a4 || a5)
			return -EINVAL;
		if (!(me->process_flags & PF_MCE_PROCESS))
			return 2;
		return (me->process_flags & PF_MCE_EARLY) ? 1 : 0;
	default:
		return -EINVAL;
	}
}

}
