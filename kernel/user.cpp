// Per-user records, hashed by uid in the one user namespace. Records are
// also released from RCU callbacks (the last put of a credential set), so
// the hash lock is taken with interrupts off.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/init.h>

extern "C" {

struct user_namespace init_user_namespace;

struct user_struct root_user_record = {
	.__count = ATOMIC_INIT(2),
	.processes = ATOMIC_INIT(1),
	.files = ATOMIC_INIT(0),
	.sigpending = ATOMIC_INIT(0),
	.epoll_watches = ATOMIC_INIT(0),
	.uid = 0,
	.user_ns = &init_user_namespace,
};

DEFINE_SPINLOCK(uid_hash_lock);
static struct kmem_cache *uid_cachep;

}

static struct hlist_head *uid_bucket(struct user_namespace *ns, u32 uid)
{
	return &ns->uidhash_table[(uid + (uid >> 8)) % UIDHASH_SZ];
}

static struct user_struct *uid_hash_find(struct hlist_head *head, u32 uid) REQUIRES(uid_hash_lock)
{
	for (struct hlist_node *n = head->first; n; n = n->next) {
		auto *u = container_of(n, struct user_struct, uidhash_node);
		if (u->uid == uid)
			return get_uid(u);
	}
	return nullptr;
}

static void uid_hash_insert(struct user_struct *u, struct hlist_head *head) REQUIRES(uid_hash_lock)
{
	struct hlist_node *first = head->first;
	u->uidhash_node.next = first;
	if (first)
		first->pprev = &u->uidhash_node.next;
	head->first = &u->uidhash_node;
	u->uidhash_node.pprev = &head->first;
}

extern "C" {

// Root's record is hashed at boot; the cache serves every other user.
// Nothing allocates a record before the start-up calls: the boot's tasks
// all run as root.
int uid_cache_boot_init(void)
{
	if (uid_cachep)
		return 0;
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				       nullptr);
	u32 flags;
	spin_lock_irqsave(&uid_hash_lock, flags);
	if (hlist_unhashed(&root_user_record.uidhash_node))
		uid_hash_insert(&root_user_record, uid_bucket(&init_user_namespace, 0));
	spin_unlock_irqrestore(&uid_hash_lock, flags);
	return 0;
}
core_initcall(uid_cache_boot_init);

struct user_struct *user_struct_lookup(u32 uid)
{
	u32 flags;
	spin_lock_irqsave(&uid_hash_lock, flags);
	struct user_struct *u = uid_hash_find(uid_bucket(&init_user_namespace, uid), uid);
	spin_unlock_irqrestore(&uid_hash_lock, flags);
	return u;
}

struct user_struct *user_struct_get_or_alloc(struct user_namespace *ns, u32 uid)
{
	struct hlist_head *head = uid_bucket(ns, uid);
	u32 flags;
	spin_lock_irqsave(&uid_hash_lock, flags);
	struct user_struct *u = uid_hash_find(head, uid);
	spin_unlock_irqrestore(&uid_hash_lock, flags);
	if (u)
		return u;

	auto *n = (struct user_struct *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!n)
		return nullptr;
	n->uid = uid;
	atomic_set(&n->__count, 1);
	n->user_ns = &init_user_namespace;

	// Another task may have made the record while this one slept.
	spin_lock_irqsave(&uid_hash_lock, flags);
	u = uid_hash_find(head, uid);
	if (!u) {
		uid_hash_insert(n, head);
		u = n;
		n = nullptr;
	}
	spin_unlock_irqrestore(&uid_hash_lock, flags);
	if (n)
		kmem_cache_free(uid_cachep, n);
	return u;
}

void user_struct_put(struct user_struct *u)
{
	if (!u)
		return;
	u32 flags;
	local_irq_save(flags);
	if (!_atomic_dec_and_lock(&u->__count, &uid_hash_lock)) {
		local_irq_restore(flags);
		return;
	}
	if (!hlist_unhashed(&u->uidhash_node))
		__hlist_del(&u->uidhash_node);
	spin_unlock(&uid_hash_lock);
	local_irq_restore(flags);
	// Root's record is static and never reaches 0 while it is hashed.
	if (u != &root_user_record)
		kmem_cache_free(uid_cachep, u);
}

int user_switch_allowed(struct user_struct *, struct task_struct *) { return 1; }
int user_accounting_noop_init(void) { return 0; }

}
