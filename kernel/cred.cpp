// Credential sets: copy, edit, install. An installed set is read-only and
// may be read by other tasks under the RCU read lock, so the last put
// frees it only after a grace period.
#include <orvane/cred.h>
#include <orvane/words_copy.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/mutex.h>
#include <orvane/irqflags.h>
#include <orvane/fs.h>
#include <orvane/mm_types.h>
#include <orvane/gfp.h>
#include <orvane/binfmts.h>
#include "cred_internal.h"

// The dump mode commit_creds gives an address space whose identity
// changes (sysctl fs.suid_dumpable, registered with the fs table).
extern "C" int suid_dumpable = 0;

extern "C" {

struct kmem_cache *cred_jar;

struct group_list boot_group_list = {.usage = ATOMIC_INIT(2), .ngroups = 0, .nblocks = 0};

// Capability 8 (CAP_SETPCAP) is kept out of the boot set's effective and
// bounding sets.
struct cred boot_cred = {
	.usage = ATOMIC_INIT(4),
	.securebits = 0,
	.cap_inheritable = {{0, 0}},
	.cap_permitted = {{~0u, ~0u}},
	.cap_effective = {{0xfffffeffu, ~0u}},
	.cap_bset = {{0xfffffeffu, ~0u}},
	.user = &root_user_record,
	.group_info = &boot_group_list,
};

void cred_cache_init(void)
{
	if (cred_jar)
		return;
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!cred_jar)
		panic("cred_cache_init: cannot create the cred_jar cache\n");
	// The boot task runs on the boot set from here on.
	if (!init_task.real_cred)
		init_task.real_cred = init_task.cred = &boot_cred;
}

const struct cred *get_cred(const struct cred *c)
{
	atomic_inc(&((struct cred *)c)->usage);
	return c;
}

void put_cred(const struct cred *c)
{
	auto *cr = (struct cred *)c;
	if (atomic_dec_and_test(&cr->usage))
		__put_cred(cr);
}

static void put_cred_rcu(struct rcu_callback *head)
{
	struct cred *c = container_of(head, struct cred, rcu);
	int usage = atomic_read(&c->usage);
	if (usage != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", c, usage);
	if (c->group_info)
		put_group_list(c->group_info);
	user_struct_put(c->user);
	kmem_cache_free(cred_jar, c);
}

void __put_cred(struct cred *c)
{
	BUG_ON(atomic_read(&c->usage) != 0);
	BUG_ON(c == current->cred);
	BUG_ON(c == current->real_cred);
	call_rcu(&c->rcu, put_cred_rcu);
}

}

// A copy of src with usage 1 holding its own references; in line for the
// fork, whose frame is there anyway.
static __always_inline struct cred *cred_copy_inline(const struct cred *src, gfp_t gfp)
{
	struct cred *n = cred_copy_words(src, gfp, 1);
	if (n)
		cred_refs_take(n, false);
	return n;
}

struct cred *cred_copy(const struct cred *src, gfp_t gfp) { return cred_copy_inline(src, gfp); }

// Whether a change from old to new must make the address space's dumps
// secure and forget the parent-death signal: an effective or filesystem
// id changed, or the permitted set gained a capability.
static bool cred_change_is_sensitive(const struct cred *old, const struct cred *n)
{
	return old->euid != n->euid || old->egid != n->egid || old->fsuid != n->fsuid || old->fsgid != n->fsgid ||
	       !cap_issubset(n->cap_permitted, old->cap_permitted);
}

extern "C" {

struct cred *prepare_creds(void)
{
	return cred_copy(current->cred, GFP_KERNEL);
}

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

struct cred *creds_prepare_for_exec(void) { return prepare_creds(); }

const struct cred *override_creds(const struct cred *c)
{
	const struct cred *old = current->cred;
	current->cred = get_cred(c);
	return old;
}

void revert_creds(const struct cred *old)
{
	const struct cred *over = current->cred;
	current->cred = old;
	put_cred(over);
}

const struct cred *task_cred_get_ref(struct task_struct *task)
{
	for (;;) {
		auto *c = (struct cred *)__atomic_load_n(&task->real_cred, __ATOMIC_ACQUIRE);
		BUG_ON(!c);
		// A count of 0 means the set is on its way out: read again.
		if (atomic_inc_not_zero(&c->usage))
			return c;
	}
}

struct cred *prepare_kernel_cred(struct task_struct *task)
{
	const struct cred *tmpl = task ? task_cred_get_ref(task) : get_cred(&boot_cred);
	struct cred *n = cred_copy(tmpl, GFP_KERNEL);
	put_cred(tmpl);
	return n;
}

int set_security_override(struct cred *, u32) { return 0; }
int set_security_override_from_ctx(struct cred *, const char *) { return -EOPNOTSUPP; }

int set_create_files_as(struct cred *c, struct inode *inode)
{
	c->fsuid = inode->i_uid;
	c->fsgid = inode->i_gid;
	return 0;
}

struct cred *cred_alloc_zeroed(void)
{
	auto *n = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);
	if (n)
		atomic_set(&n->usage, 1);
	return n;
}

int fork_copy_creds(struct task_struct *p, unsigned long clone_flags) { return fork_copy_creds_inline(p, clone_flags); }

void task_creds_release(struct task_struct *p)
{
	const struct cred *real = p->real_cred;
	const struct cred *cur = p->cred;
	p->real_cred = nullptr;
	p->cred = nullptr;
	// One set for both (a task not overriding its subjective set): its two
	// references go in one step, which reaches zero exactly when the second
	// of two single drops would.
	if (real == cur) {
		if (real && atomic_sub_and_test(2, &((struct cred *)real)->usage))
			__put_cred((struct cred *)real);
		return;
	}
	if (real)
		put_cred(real);
	if (cur)
		put_cred(cur);
}

struct user_struct *get_current_user(void)
{
	const struct cred *c = current->cred;
	return get_uid(c && c->user ? c->user : &root_user_record);
}

}
