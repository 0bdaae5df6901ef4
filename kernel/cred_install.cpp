// Installing a prepared set, or dropping it; kept apart from the rest of
// the credential code so that tests of the user-mode helpers can stand in
// for the three of them.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/bug.h>
#include <orvane/gfp.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include "cred_internal.h"

// Whether a change from old to new must make the address space's dumps
// secure and forget the parent-death signal: an effective or filesystem
// id changed, or the permitted set gained a capability.
static bool cred_change_is_sensitive(const struct cred *old, const struct cred *n)
{
	return old->euid != n->euid || old->egid != n->egid || old->fsuid != n->fsuid || old->fsgid != n->fsgid ||
	       !cap_issubset(n->cap_permitted, old->cap_permitted);
}

extern "C" {

int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_read(&new_cred->usage) < 1);
	get_cred(new_cred); // one reference for each pointer

	if (cred_change_is_sensitive(old, new_cred)) {
		if (task->addr_space)
			mm_dumpable_set(task->addr_space, suid_dumpable);
		task->parent_death_signal = 0;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}

	if (new_cred->user != old->user)
		atomic_inc(&new_cred->user->processes);
	__atomic_store_n(&task->real_cred, new_cred, __ATOMIC_RELEASE);
	__atomic_store_n(&task->cred, new_cred, __ATOMIC_RELEASE);
	if (new_cred->user != old->user)
		atomic_dec(&old->user->processes);

	put_cred(old);
	put_cred(old);
	return 0;
}

void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_read(&new_cred->usage) < 1);
	put_cred(new_cred);
}

struct cred *usermode_helper_cred_prepare(void)
{
	struct cred *n = cred_copy(&boot_cred, GFP_ATOMIC);
	if (n)
		BUG_ON(atomic_read(&n->usage) != 1);
	return n;
}

}
