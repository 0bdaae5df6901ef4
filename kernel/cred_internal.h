// kernel/cred_internal.h: what the credential files share.
#pragma once
#include <orvane/cred.h>
#include <orvane/gfp.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/words_copy.h>
#include <orvane/mutex.h>
#include <orvane/irqflags.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>

// The "cred_jar" cache of credential sets.
extern "C" struct kmem_cache *cred_jar;

// A copy of src with usage 1 that holds its own references.
struct cred *cred_copy(const struct cred *src, gfp_t gfp);

// A copy of src's words with the given usage and no references of its own yet.
static __always_inline struct cred *cred_copy_words(const struct cred *src, gfp_t gfp, int usage)
{
	auto *n = (struct cred *)kmem_cache_alloc(cred_jar, gfp);
	if (!n)
		return nullptr;
	// The count is set here and the grace period's record at the free.
	static_assert(offsetof(struct cred, usage) == 0 && offsetof(struct cred, uid) == sizeof(atomic_t) &&
			      offsetof(struct cred, rcu) + sizeof(n->rcu) == sizeof(*n) &&
			      offsetof(struct cred, group_info) + sizeof(n->group_info) == offsetof(struct cred, rcu),
		      "the copy leaves out just the count and the grace period's record");
	words_copy_short<offsetof(struct cred, rcu) - offsetof(struct cred, uid)>(&n->uid, &src->uid);
	atomic_set(&n->usage, usage);
	return n;
}

// The copy's references on its group list and user, and with `process`
// one more process of the user, taken with interrupts off: on the one core
// each is a load and a store, which the atomic changes of the same counts
// elsewhere cannot come between.
static __always_inline void cred_refs_take(struct cred *n, bool process)
{
	// Read before the interrupt disable, which the compiler takes as a
	// change of any memory.
	struct group_list *g = n->group_info;
	struct user_struct *u = n->user;
	unsigned long flags;
	local_irq_save(flags);
	if (g)
		atomic_sub_return_irqs_off(-1, &g->usage);
	if (u) {
		atomic_sub_return_irqs_off(-1, &u->__count);
		if (process)
			atomic_sub_return_irqs_off(-1, &u->processes);
	}
	local_irq_restore(flags);
}

// fork_copy_creds in line, for the fork, whose frame saves every register
// it can already.
static __always_inline int fork_copy_creds_inline(struct task_struct *p, unsigned long clone_flags)
{
	mutex_init(&p->cred_guard_mutex, "&p->cred_guard_mutex");
	if (clone_flags & CLONE_THREAD) {
		auto *c = (struct cred *)current->cred;
		atomic_add(2, &c->usage);
		p->real_cred = p->cred = c;
		atomic_inc(&c->user->processes);
		return 0;
	}
	// prepare_creds, with the user's process count raised in the same
	// interrupts-off section as the references (not for a set dropped
	// straight away), and the set's two references (both pointers) given at
	// once: nobody else sees it yet.
	bool new_user = clone_flags & CLONE_NEWUSER;
	struct cred *n = cred_copy_words(current->cred, GFP_KERNEL, new_user ? 1 : 2);
	if (!n)
		return -ENOMEM;
	cred_refs_take(n, !new_user);
	if (new_user) {
		put_cred(n);
		return -EINVAL;
	}
	p->real_cred = p->cred = n;
	return 0;
}
