// Credentials as far as process creation and the file code need them: a
// task shares or copies its parent's set, the effective capability set
// decides capable, a count in the set releases it and its per-user
// reference with the last put, and the filesystem group is the caller's
// only group while credentials carry no supplementary list.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/binfmts.h>
#include <orvane/mutex.h>

extern "C" {

const struct cred *get_cred(const struct cred *c)
{
	atomic_inc(&((struct cred *)c)->usage);
	return c;
}

void put_cred(const struct cred *c)
{
	auto *cr = (struct cred *)c;
	if (!atomic_dec_and_test(&cr->usage))
		return;
	if (cr->user)
		atomic_dec(&cr->user->__count);
	kfree(cr);
}

struct cred *prepare_creds(void)
{
	auto *n = (struct cred *)kmalloc(sizeof(struct cred), GFP_KERNEL);
	if (!n)
		return nullptr;
	const struct cred *c = current->cred;
	if (c)
		memcpy(n, c, sizeof(*n));
	else
		memset(n, 0, sizeof(*n));
	atomic_set(&n->usage, 1);
	if (n->user)
		atomic_inc(&n->user->__count);
	return n;
}

const struct cred *override_creds(const struct cred *c)
{
	const struct cred *old = current->cred;
	current->cred = get_cred(c);
	return old;
}

void revert_creds(const struct cred *old)
{
	const struct cred *c = current->cred;
	current->cred = old;
	put_cred(c);
}

int in_group_p(u32 gid)
{
	const struct cred *c = current->cred;
	return c ? c->fsgid == gid : gid == 0;
}

struct user_struct root_user_record = {ATOMIC_INIT(2), ATOMIC_INIT(1), 0, ATOMIC_INIT(0)};

// Before credentials are built a task may have none: root's record serves.
struct user_struct *get_current_user(void)
{
	const struct cred *c = current->cred;
	struct user_struct *user = c && c->user ? c->user : &root_user_record;
	atomic_inc(&user->__count);
	return user;
}

void user_struct_put(struct user_struct *user) { atomic_dec(&user->__count); }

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

void task_creds_release(struct task_struct *p)
{
	const struct cred *real = p->real_cred, *cur = p->cred;
	p->real_cred = p->cred = nullptr;
	if (real)
		put_cred(real);
	if (cur)
		put_cred(cur);
}

}


extern "C" struct cred *prepare_exec_creds(void) { return prepare_creds(); }

// exec took the mutex when it prepared the credentials.
extern "C" void install_exec_creds(struct binprm *bprm) NO_THREAD_SAFETY_ANALYSIS
{
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	mutex_unlock(&current->cred_guard_mutex);
}
