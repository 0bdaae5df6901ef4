// The capability rules the kernel's decision points call directly: there
// is no pluggable security layer and there are no file capabilities, so
// privilege follows the effective sets and the rules of user id 0.
#include <orvane/capability.h>
#include <orvane/security.h>
#include <orvane/binfmts.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/abi/prctl.h>

extern "C" {

// Answers permission questions from task credentials and edits the new cred on set-id calls and
// exec. Another task's sets are read through real_cred inside an RCU read section, the caller's
// own through current->cred. On exec, capability_exec_creds_compute runs
// capability_exec_transition and stores its effective result as BINPRM_CAPS_RAISED;
// capability_exec_is_secure reads that flag, so compute has to come first.
int capability_traceme_check(struct task_struct *parent)
{
	int ret = 0;
	rcu_read_lock();
	const struct cred *pc = __atomic_load_n(&parent->real_cred, __ATOMIC_ACQUIRE);
	if (!cap_issubset(current->cred->cap_permitted, pc->cap_permitted) &&
	    !cap_raised(pc->cap_effective, CAP_SYS_PTRACE))
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int capability_ptrace_access_check(struct task_struct *target, unsigned int)
{
	int ret = 0;
	rcu_read_lock();
	const struct cred *tc = __atomic_load_n(&target->real_cred, __ATOMIC_ACQUIRE);
	// Here the caller is the tracer, so capable() tests the right task. Equal permitted sets pass
	// without it.
	if (!cap_issubset(tc->cap_permitted, current->cred->cap_permitted) && !capable(CAP_SYS_PTRACE))
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int capability_get_sets(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
			kernel_cap_t *permitted)
{
	// All three sets come from one cred pointer under one read section, so they belong together
	// even if the target changes its credentials meanwhile.
	rcu_read_lock();
	const struct cred *c = __atomic_load_n(&target->real_cred, __ATOMIC_ACQUIRE);
	*effective = c->cap_effective;
	*inheritable = c->cap_inheritable;
	*permitted = c->cap_permitted;
	rcu_read_unlock();
	return 0;
}

int capability_set_sets(struct cred *n, const struct cred *old, const kernel_cap_t *effective,
			const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	// Permitted can only shrink. Effective is then measured against the new permitted set, not the
	// old one, so dropping a capability from permitted while leaving it in effective is refused.
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;
	// Written only after every test has passed: a refused call leaves n untouched.
	n->cap_effective = *effective;
	n->cap_inheritable = *inheritable;
	n->cap_permitted = *permitted;
	return 0;
}

int capability_setuid_fixup(struct cred *n, const struct cred *old, int kind)
{
	u32 secure = current->cred->securebits;
	switch (kind) {
	case LSM_SETID_ID:
	case LSM_SETID_RE:
	case LSM_SETID_RES:
		if (secure & SECURE_NO_SETUID_FIXUP)
			return 0;
		// Permitted is lost only when the last zero id goes. From 0/0/0 to 0/1000/0 it stays and
		// just effective is emptied below; a later return to euid 0 refills effective from it.
		if ((old->uid == 0 || old->euid == 0 || old->suid == 0) && n->uid && n->euid && n->suid &&
		    !(secure & SECURE_KEEP_CAPS)) {
			n->cap_permitted = CAP_EMPTY_SET;
			n->cap_effective = CAP_EMPTY_SET;
		}
		// Applies with SECURE_KEEP_CAPS too: that bit saves permitted, not effective.
		if (old->euid == 0 && n->euid != 0)
			n->cap_effective = CAP_EMPTY_SET;
		if (old->euid != 0 && n->euid == 0)
			n->cap_effective = n->cap_permitted;
		return 0;
	case LSM_SETID_FS:
		if (secure & SECURE_NO_SETUID_FIXUP)
			return 0;
		if (old->fsuid == 0 && n->fsuid != 0)
			n->cap_effective = cap_drop(n->cap_effective, CAP_FS_SET);
		// Only filesystem capabilities still in permitted come back; the rest of effective is not
		// touched.
		if (old->fsuid != 0 && n->fsuid == 0)
			n->cap_effective = cap_combine(n->cap_effective, cap_intersect(n->cap_permitted, CAP_FS_SET));
		return 0;
	default:
		return -EINVAL;
	}
}

int capability_exec_transition(struct cred *n, const struct cred *old, u32 unsafe, bool *effective,
			       u32 *personality_clear)
{
	bool eff = false;
	n->cap_permitted = CAP_EMPTY_SET;
	if (!(old->securebits & SECURE_NOROOT)) {
		// A zero real uid is enough for permitted, but effective needs a zero euid: uid 0 with
		// euid 1000 ends with a filled permitted set and an empty effective one.
		if (n->euid == 0 || n->uid == 0)
			n->cap_permitted = cap_combine(old->cap_bset, old->cap_inheritable);
		if (n->euid == 0)
			eff = true;
	}
	bool raised = !cap_issubset(n->cap_permitted, old->cap_permitted);
	if (raised)
		*personality_clear |= 0x0740000u;
	// A traced task (unless its tracer may trace anything) or one sharing
	// its filesystem context does not gain ids or capabilities.
	if ((n->euid != old->uid || n->egid != old->gid || raised) && (unsafe & ~4u)) {
		if (!capable(CAP_SETUID)) {
			n->euid = n->uid;
			n->egid = n->gid;
		}
		if (!capable(CAP_SETPCAP))
			n->cap_permitted = cap_intersect(n->cap_permitted, old->cap_permitted);
	}
	// Must follow the possible reset of euid and egid above, or the saved and filesystem ids would
	// keep the refused values.
	n->suid = n->fsuid = n->euid;
	n->sgid = n->fsgid = n->egid;
	// For group id 1 the incoming cap_effective stays as it is, though *effective is still
	// reported.
	if (current->group_id != 1)
		n->cap_effective = eff ? n->cap_permitted : CAP_EMPTY_SET;
	*effective = eff;
	n->securebits &= ~SECURE_KEEP_CAPS;
	return 0;
}

int capability_exec_secure(const struct cred *c, bool effective)
{
	if (c->uid != 0 && (effective || !cap_isclear(c->cap_permitted)))
		return 1;
	return c->euid != c->uid || c->egid != c->gid;
}

int capability_prctl(int option, unsigned long a2, unsigned long, unsigned long, unsigned long)
{
	switch (option) {
	case PR_GET_KEEPCAPS:
		return (current->cred->securebits & SECURE_KEEP_CAPS) ? 1 : 0;
	case PR_SET_KEEPCAPS: {
		if (a2 > 1)
			return -EINVAL;
		if (current->cred->securebits & SECURE_KEEP_CAPS_LOCKED)
			return -EPERM;
		// The argument and lock tests come before the copy is made, so their error returns have no
		// cred to give back.
		struct cred *n = prepare_creds();
		if (!n)
			return -ENOMEM;
		if (a2)
			n->securebits |= SECURE_KEEP_CAPS;
		else
			n->securebits &= ~SECURE_KEEP_CAPS;
		return commit_creds(n);
	}
	case PR_CAPBSET_READ:
		if (a2 > CAP_LAST_CAP)
			return -EINVAL;
		return cap_raised(current->cred->cap_bset, (int)a2) ? 1 : 0;
	default:
		return -ENOSYS;
	}
}

static int capability_xattr_check(const char *name)
{
	// Tested before the prefix, which this name also matches; otherwise it would ask for
	// CAP_SYS_ADMIN instead of CAP_SETFCAP.
	if (!strcmp(name, "security.capability"))
		return capable(CAP_SETFCAP) ? 0 : -EPERM;
	if (!strncmp(name, "security.", 9))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	return 0;
}

int capability_setxattr_check(const char *name) { return capability_xattr_check(name); }
int capability_removexattr_check(const char *name) { return capability_xattr_check(name); }

// Files carry no capabilities: nothing to remove on a write or chown.
int capability_killpriv_needed(struct dentry *) { return 0; }
int capability_killpriv_apply(struct dentry *) { return 0; }

int capability_setscheduler_allow(struct task_struct *) { return 0; }
int capability_setnice_allow(struct task_struct *, int) { return 0; }
int capability_setioprio_allow(struct task_struct *, int) { return 0; }

int capability_settime_check(void) { return capable(CAP_SYS_TIME) ? 0 : -EPERM; }

int capability_mmap_addr_check(struct file *, unsigned long, unsigned long, unsigned long, unsigned long addr,
			       unsigned long)
{
	if (addr >= mmap_min_addr_effective)
		return 0;
	if (!cap_raised(current->cred->cap_effective, CAP_SYS_RAWIO))
		return -EPERM;
	current->process_flags |= PF_SUPERPRIV;
	return 0;
}

int capability_vm_enough_memory(struct mm_struct *mm, long pages)
{
	return vm_commit_charge(mm, pages, cap_raised(current->cred->cap_effective, CAP_SYS_ADMIN));
}


int capability_exec_creds_compute(struct binprm *bprm)
{
	bool effective = false;
	u32 clear = 0;
	int err = capability_exec_transition(bprm->cred, current->cred, bprm->unsafe, &effective, &clear);
	bprm->personality_clear |= clear;
	// The flag is cleared as well as set, so a repeated call on the same bprm keeps no earlier
	// answer.
	if (effective)
		bprm->flags |= BINPRM_CAPS_RAISED;
	else
		bprm->flags &= ~BINPRM_CAPS_RAISED;
	return err;
}

int capability_exec_is_secure(struct binprm *bprm)
{
	// Judges current->cred, not bprm->cred, so the answer is about the new program only once its
	// credentials are installed.
	return capability_exec_secure(current->cred, bprm->flags & BINPRM_CAPS_RAISED);
}
}
