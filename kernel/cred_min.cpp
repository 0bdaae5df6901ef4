// Credentials as far as process creation needs them: a task shares or
// copies its parent's set, and the effective capability set decides
// capable.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>

extern "C" {

struct user_struct root_user_record = {ATOMIC_INIT(2), ATOMIC_INIT(1), 0};

void cred_cache_init(void) {}

int capable(int cap)
{
	const struct cred *c = current->cred;
	if (!c || cap < 0 || cap > 33)
		return 0;
	if (!(c->cap_effective.cap[cap / 32] & (1u << (cap % 32))))
		return 0;
	current->process_flags |= PF_SUPERPRIV;
	return 1;
}

int fork_copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *parent = (struct cred *)current->cred;
	if (!parent)
		return 0;
	if (clone_flags & CLONE_THREAD) {
		atomic_add(2, &parent->usage);
		p->real_cred = p->cred = parent;
		atomic_inc(&parent->user->processes);
		return 0;
	}
	if (clone_flags & CLONE_NEWUSER)
		return -EINVAL;
	auto *n = (struct cred *)kmalloc(sizeof(struct cred), GFP_KERNEL);
	if (!n)
		return -ENOMEM;
	memcpy(n, parent, sizeof(*n));
	atomic_set(&n->usage, 2);
	atomic_inc(&n->user->__count);
	atomic_inc(&n->user->processes);
	p->real_cred = p->cred = n;
	return 0;
}

static void cred_drop(const struct cred *c)
{
	auto *cr = (struct cred *)c;
	if (atomic_dec_and_test(&cr->usage)) {
		atomic_dec(&cr->user->__count);
		kfree(cr);
	}
}

void task_creds_release(struct task_struct *p)
{
	const struct cred *real = p->real_cred, *cur = p->cred;
	p->real_cred = p->cred = nullptr;
	if (real)
		cred_drop(real);
	if (cur)
		cred_drop(cur);
}

}
