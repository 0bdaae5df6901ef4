// crypto/algapi.cpp: registration and test results, templates, instances
// and spawns, template attributes, and the helpers implementations share.
#include "internal.h"
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>

extern "C" {

// Changed with crypto_alg_sem held for writing, searched with it held at least for reading.
constinit LIST_HEAD(crypto_template_list);
EXPORT_SYMBOL_GPL(crypto_template_list);

// Records that were never listed have a zeroed link.
static bool crypto_link_listed(const struct list_head *link) { return link->next && !list_empty(link); }

int crypto_check_alg(struct crypto_alg *alg)
{
	// Accepts only masks of the form 2^n - 1: 3 & 4 is 0 and passes, 5 & 6 is 4 and fails. Zero
	// passes.
	if (alg->alg_align_mask & (alg->alg_align_mask + 1))
		return -EINVAL;
	if (alg->alg_block_size > CRYPTO_MAX_BLOCK_SIZE)
		return -EINVAL;
	if (alg->alg_priority < 0)
		return -EINVAL;
	// An empty driver name is derived, so "sha1" becomes "sha1-generic". snprintf returns the
	// length it wanted, so a result at the limit or above means a cut name, and the field is
	// emptied again.
	if (!alg->alg_driver_name[0] &&
	    snprintf(alg->alg_driver_name, CRYPTO_MAX_ALG_NAME, "%s-generic", alg->alg_name) >= CRYPTO_MAX_ALG_NAME) {
		alg->alg_driver_name[0] = '\0';
		return -ENAMETOOLONG;
	}
	return 0;
}

// Lists alg together with a larval that stands for its pending test. The caller holds
// crypto_alg_sem for writing, and after releasing it hands the larval to crypto_wait_for_test.
struct crypto_larval *__crypto_register_alg(struct crypto_alg *alg)
{
	struct crypto_alg *q, *test;
	struct crypto_larval *larval;

	// crypto_remove_spawn sets this flag even on an instance not yet registered, so one whose
	// underlying algorithm went away during construction is refused here.
	if (alg->alg_flags & CRYPTO_FLAG_DEAD)
		return (struct crypto_larval *)ERR_PTR(-EAGAIN);

	// Clashes first: a record that is already listed must keep its users
	// and its reference count.
	list_for_each_entry(q, &crypto_alg_list, alg_list_link) {
		if (q == alg)
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
		if (crypto_is_moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			// A test larval carries the driver name of its record, so the same driver name cannot
			// be under test twice at once.
			if (!strcmp(alg->alg_driver_name, q->alg_driver_name))
				return (struct crypto_larval *)ERR_PTR(-EEXIST);
			continue;
		}
		// A driver name may not equal another record's general name, in either direction. Equal
		// general names pass: several drivers can serve one algorithm.
		if (!strcmp(q->alg_driver_name, alg->alg_name) || !strcmp(q->alg_name, alg->alg_driver_name))
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
	}

	INIT_LIST_HEAD(&alg->alg_users);
	alg->alg_flags &= ~CRYPTO_FLAG_TESTED;
	atomic_set(&alg->alg_refcount, 1);

	test = crypto_larval_alloc(alg->alg_name, alg->alg_flags | CRYPTO_FLAG_TESTED, 0);
	if (IS_ERR(test))
		return (struct crypto_larval *)test;
	larval = crypto_to_larval(test);
	// The larval keeps its own reference to the record under test.
	larval->satisfying_alg = crypto_mod_get(alg);
	if (!larval->satisfying_alg) {
		kfree(larval);
		return (struct crypto_larval *)ERR_PTR(-ENOENT);
	}
	atomic_set(&test->alg_refcount, 1);
	// Results come back by driver name; crypto_alg_tested finds the larval through this copy.
	memcpy(test->alg_driver_name, alg->alg_driver_name, CRYPTO_MAX_ALG_NAME);
	test->alg_priority = alg->alg_priority;

	// list_add inserts at the front, so a walk of the list meets the larval before the untested
	// record.
	list_add(&alg->alg_list_link, &crypto_alg_list);
	list_add(&test->alg_list_link, &crypto_alg_list);
	return larval;
}

// Must be called without crypto_alg_sem: it waits for crypto_alg_tested, which takes the semaphore
// for writing.
void crypto_wait_for_test(struct crypto_larval *larval)
{
	int ret = crypto_probing_notify(CRYPTO_EVENT_ALG_REGISTER, larval->satisfying_alg);

	if (ret == NOTIFY_DONE) {
		// No manager at all: nothing will test it.
		crypto_alg_tested(larval->alg.alg_driver_name, 0);
		ret = NOTIFY_STOP;
	}
	if (ret == NOTIFY_STOP)
		WARN_ON(wait_for_completion_interruptible(&larval->completion));
	else
		WARN_ON(1);
	crypto_larval_kill(&larval->alg);
}

// Returning 0 means the record was listed, not that its test passed; a failed test leaves
// CRYPTO_FLAG_TESTED clear.
int crypto_register_alg(struct crypto_alg *alg)
{
	struct crypto_larval *larval;
	int err = crypto_check_alg(alg);

	if (err)
		return err;
	{
		rwsem_write_guard guard(&crypto_alg_sem);
		larval = __crypto_register_alg(alg);
	}
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	crypto_wait_for_test(larval);
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_register_alg);

// Removal of dependents.

static void crypto_destroy_instance(struct crypto_alg *alg)
{
	struct crypto_instance *inst = container_of(alg, struct crypto_instance, alg);
	// Read before the free, since inst can no longer be used when the module reference is dropped.
	struct crypto_template *tmpl = inst->tmpl;

	tmpl->free(inst);
	module_put(tmpl->module);
}

static void crypto_remove_spawn(struct crypto_spawn *spawn, struct list_head *list)
{
	struct crypto_instance *inst = spawn->inst;
	struct crypto_template *tmpl = inst->tmpl;

	if (inst->alg.alg_flags & CRYPTO_FLAG_DEAD)
		return;
	inst->alg.alg_flags |= CRYPTO_FLAG_DEAD;
	// Not on a template's list means not registered yet. The dead flag is enough then, as it makes
	// the later registration fail.
	if (hlist_unhashed(&inst->list))
		return;
	// The module reference stays with the instance until its release.
	if (!tmpl || !try_module_get(tmpl->module))
		return;

	blocking_notifier_call_chain(&crypto_chain, CRYPTO_EVENT_ALG_UNREGISTER, &inst->alg);
	// The record moves to the caller's list; crypto_remove_final drops its reference and, if that
	// was the last, runs the hook set below.
	list_move(&inst->alg.alg_list_link, list);
	hlist_del(&inst->list);
	inst->alg.alg_destroy_hook = crypto_destroy_instance;
	// The walk in crypto_remove_spawns must already have taken this instance's own users off its
	// list.
	BUG_ON(!list_empty(&inst->alg.alg_users));
}

// Pops the newest spawn of the stack onto the secondary list and says
// where the walk goes on: its siblings, or the root list.
static struct list_head *crypto_more_spawns(struct crypto_alg *alg, struct list_head *stack, struct list_head *top,
					    struct list_head *secondary)
{
	struct crypto_spawn *spawn, *n;

	if (list_empty(stack))
		return nullptr;

	spawn = list_first_entry(stack, struct crypto_spawn, list);
	// The next entry on the stack is the parent of the popped spawn. At the bottom there is none
	// and n stands for the list head, hence the comparisons with stack before its fields are used.
	n = list_entry(spawn->list.next, struct crypto_spawn, list);

	// A kept spawn keeps the path that leads to it.
	if (spawn->alg && &n->list != stack && !n->alg)
		n->alg = (n->list.next == stack) ? alg
						 : &list_entry(n->list.next, struct crypto_spawn, list)->inst->alg;

	list_move(&spawn->list, secondary);
	return &n->list == stack ? top : &n->inst->alg.alg_users;
}

// Takes down whatever is built on alg, at any depth, without recursion. If B uses A and C uses B,
// the walk stacks B's spawn, then C's, and pops both onto secondary; the last loop then retires B
// and C. With nalg set, nalg itself and the path leading to it survive. The caller holds
// crypto_alg_sem for writing.
void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg)
{
	// With no replacement the filter is alg's own flags, so the comparison below gives 0 and every
	// user is taken.
	u32 filter = (nalg ? nalg : alg)->alg_flags;
	struct crypto_spawn *spawn, *n;
	struct list_head *spawns;
	LIST_HEAD(secondary);
	LIST_HEAD(stack);
	LIST_HEAD(top);

	list_for_each_entry_safe(spawn, n, &alg->alg_users, list) {
		// A user stays on alg if the replacement differs in a flag its mask cares about, for
		// example in kind.
		if ((spawn->alg->alg_flags ^ filter) & spawn->mask)
			continue;
		list_move(&spawn->list, &top);
	}

	spawns = &top;
	do {
		while (!list_empty(spawns)) {
			struct crypto_instance *inst;

			spawn = list_first_entry(spawns, struct crypto_spawn, list);
			inst = spawn->inst;
			BUG_ON(&inst->alg == alg);

			list_move(&spawn->list, &stack);
			// The replacement is itself built on alg. Its spawn keeps a non-null alg, and the
			// break leaves its own users alone.
			if (&inst->alg == nalg)
				break;
			// Null marks the spawn for removal, unless crypto_more_spawns sets it again because a
			// kept spawn lies above it.
			spawn->alg = nullptr;
			spawns = &inst->alg.alg_users;
		}
	} while ((spawns = crypto_more_spawns(alg, &stack, &top, &secondary)));

	// Nothing is retired until the whole tree has been walked, because only then is it known which
	// spawns are kept.
	list_for_each_entry_safe(spawn, n, &secondary, list) {
		if (spawn->alg)
			list_move(&spawn->list, &spawn->alg->alg_users);
		else
			crypto_remove_spawn(spawn, list);
	}
}

// Runs without crypto_alg_sem: a destroy hook leads to the template's free, and one such as
// ahash_free_instance calls crypto_drop_spawn, which can take the semaphore.
void crypto_remove_final(struct list_head *list)
{
	struct crypto_alg *alg, *n;

	list_for_each_entry_safe(alg, n, list, alg_list_link) {
		list_del_init(&alg->alg_list_link);
		// The list's reference holds no module reference.
		if (atomic_dec_and_test(&alg->alg_refcount) && alg->alg_destroy_hook)
			alg->alg_destroy_hook(alg);
	}
}

// Takes the result of a test; name is the driver name and err is 0 for a pass. A pass also answers
// lookups waiting for this algorithm and retires instances built on the drivers it supersedes.
void crypto_alg_tested(const char *name, int err)
{
	struct crypto_larval *test = nullptr;
	struct crypto_alg *alg, *q;
	LIST_HEAD(list);

	{
		rwsem_write_guard guard(&crypto_alg_sem);

		list_for_each_entry(q, &crypto_alg_list, alg_list_link) {
			if (crypto_is_moribund(q) || !crypto_is_larval(q))
				continue;
			if (!strcmp(q->alg_driver_name, name)) {
				test = crypto_to_larval(q);
				break;
			}
		}
		if (!test) {
			printk(KERN_ERR "alg: Unexpected test result for %s: %d\n", name, err);
			return;
		}

		// A dead larval is skipped by the search above, so a second result for the same test
		// counts as unexpected.
		test->alg.alg_flags |= CRYPTO_FLAG_DEAD;
		alg = test->satisfying_alg;
		// The record may have been unregistered during its test. It is not marked tested then, but
		// its waiter is still woken.
		if (!err && crypto_link_listed(&alg->alg_list_link)) {
			alg->alg_flags |= CRYPTO_FLAG_TESTED;
			list_for_each_entry(q, &crypto_alg_list, alg_list_link) {
				if (q == alg || crypto_is_moribund(q))
					continue;
				if (crypto_is_larval(q)) {
					struct crypto_larval *l = crypto_to_larval(q);

					// A waiter may have asked for the general name or for the exact driver name.
					if (strcmp(alg->alg_name, q->alg_name) && strcmp(alg->alg_driver_name, q->alg_name))
						continue;
					// Passes over test larvals, which have satisfying_alg from the start, lookups
					// already answered, and those that want other flags.
					if (l->satisfying_alg || ((q->alg_flags ^ alg->alg_flags) & l->mask))
						continue;
					// This reference is for the waiter, which receives alg through satisfying_alg.
					if (!crypto_mod_get(alg))
						continue;
					l->satisfying_alg = alg;
					complete_all(&l->completion);
					continue;
				}
				if (strcmp(alg->alg_name, q->alg_name))
					continue;
				// A different driver with higher priority keeps its users. Against a new record of
				// priority 200, one of 300 is left alone, while 100 or an equal 200 gives way; the
				// same driver name gives way at any priority.
				if (strcmp(alg->alg_driver_name, q->alg_driver_name) && q->alg_priority > alg->alg_priority)
					continue;
				crypto_remove_spawns(q, &list, alg);
			}
		}
		// Done on failure too, or the registering thread would go on waiting.
		complete_all(&test->completion);
	}
	crypto_remove_final(&list);
}
EXPORT_SYMBOL_GPL(crypto_alg_tested);

// The caller holds crypto_alg_sem for writing and, once it is released, passes list to
// crypto_remove_final to drop the dependents collected there.
int crypto_remove_alg(struct crypto_alg *alg, struct list_head *list)
{
	if (!crypto_link_listed(&alg->alg_list_link))
		return -ENOENT;
	alg->alg_flags |= CRYPTO_FLAG_DEAD;
	blocking_notifier_call_chain(&crypto_chain, CRYPTO_EVENT_ALG_UNREGISTER, alg);
	list_del_init(&alg->alg_list_link);
	crypto_remove_spawns(alg, list, nullptr);
	return 0;
}

int crypto_unregister_alg(struct crypto_alg *alg)
{
	LIST_HEAD(list);
	int ret;

	{
		rwsem_write_guard guard(&crypto_alg_sem);
		ret = crypto_remove_alg(alg, &list);
	}
	if (ret)
		return ret;

	// Only the registration's own reference may be left; any other means the algorithm is still in
	// use.
	BUG_ON(atomic_read(&alg->alg_refcount) != 1);
	if (alg->alg_destroy_hook)
		alg->alg_destroy_hook(alg);
	crypto_remove_final(&list);
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_unregister_alg);

// Templates.

int crypto_register_template(struct crypto_template *tmpl)
{
	struct crypto_template *q;
	rwsem_write_guard guard(&crypto_alg_sem);

	// Only the same object registered twice is refused; names are not compared.
	list_for_each_entry(q, &crypto_template_list, tmpl_list_link)
		if (q == tmpl)
			return -EEXIST;
	list_add(&tmpl->tmpl_list_link, &crypto_template_list);
	blocking_notifier_call_chain(&crypto_chain, CRYPTO_EVENT_TMPL_REGISTER, tmpl);
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_register_template);

// Works in two phases: under the semaphore the template and its instances leave the lists, then
// the memory is freed without it, because free may need the semaphore to drop spawns.
void crypto_unregister_template(struct crypto_template *tmpl)
{
	struct crypto_instance *inst;
	struct hlist_node *n;
	LIST_HEAD(users);

	{
		rwsem_write_guard guard(&crypto_alg_sem);

		BUG_ON(!crypto_link_listed(&tmpl->tmpl_list_link));
		list_del_init(&tmpl->tmpl_list_link);
		hlist_for_each_entry(inst, &tmpl->instances, list) {
			int err = crypto_remove_alg(&inst->alg, &users);
			BUG_ON(err);
		}
		blocking_notifier_call_chain(&crypto_chain, CRYPTO_EVENT_TMPL_UNREGISTER, tmpl);
	}

	hlist_for_each_entry_safe(inst, n, &tmpl->instances, list) {
		// Each instance must be down to its registration reference, as its memory goes next.
		BUG_ON(atomic_read(&inst->alg.alg_refcount) != 1);
		tmpl->free(inst);
	}
	INIT_HLIST_HEAD(&tmpl->instances);
	crypto_remove_final(&users);
}
EXPORT_SYMBOL_GPL(crypto_unregister_template);

// Takes the module reference while the semaphore keeps the template listed. On success that
// reference passes to the caller, who has to put it.
static struct crypto_template *__crypto_lookup_template(const char *name)
{
	struct crypto_template *q;
	rwsem_read_guard guard(&crypto_alg_sem);

	list_for_each_entry(q, &crypto_template_list, tmpl_list_link) {
		if (strcmp(q->name, name))
			continue;
		if (!try_module_get(q->module))
			continue;
		return q;
	}
	return nullptr;
}

struct crypto_template *crypto_lookup_template(const char *name)
{
	struct crypto_template *tmpl = __crypto_lookup_template(name);

	// The module is loaded with no lock held, since registering its template takes crypto_alg_sem
	// for writing. The second lookup decides the result.
	if (!tmpl) {
		request_module("%s", name);
		tmpl = __crypto_lookup_template(name);
	}
	return tmpl;
}
EXPORT_SYMBOL_GPL(crypto_lookup_template);

int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst)
{
	struct crypto_larval *larval;
	int err = crypto_check_alg(&inst->alg);

	if (err)
		return err;
	// An instance runs its template's code, so it is that module that must stay loaded.
	inst->alg.alg_module = tmpl->module;
	{
		rwsem_write_guard guard(&crypto_alg_sem);
		larval = __crypto_register_alg(&inst->alg);
		if (IS_ERR(larval))
			return PTR_ERR(larval);
		// Linked under the same lock as the listing, because crypto_remove_spawn takes an instance
		// that is not on this list for an unregistered one.
		hlist_add_head(&inst->list, &tmpl->instances);
		inst->tmpl = tmpl;
	}
	crypto_wait_for_test(larval);
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_register_instance);

// Attributes.

struct crypto_attr_type *crypto_get_attr_type(struct crypto_attr **tb)
{
	struct crypto_attr *a = tb[0];

	if (!a)
		return (struct crypto_attr_type *)ERR_PTR(-ENOENT);
	// Length and kind are both checked before the payload is used as this type.
	if (crypto_attr_payload_len(a) < sizeof(struct crypto_attr_type) || a->attr_kind != CRYPTO_ATTR_TYPE)
		return (struct crypto_attr_type *)ERR_PTR(-EINVAL);
	return (struct crypto_attr_type *)crypto_attr_data(a);
}
EXPORT_SYMBOL_GPL(crypto_get_attr_type);

int crypto_check_attr_type(struct crypto_attr **tb, u32 type)
{
	struct crypto_attr_type *algt = crypto_get_attr_type(tb);

	if (IS_ERR(algt))
		return PTR_ERR(algt);
	// Only bits in the attribute's mask must agree: type 5 against a wanted 4 passes with mask 4
	// and fails with mask 1.
	if ((algt->type ^ type) & algt->mask)
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_check_attr_type);

const char *crypto_attr_alg_name(struct crypto_attr *attr)
{
	struct crypto_attr_alg *alga;

	if (!attr)
		return (const char *)ERR_PTR(-ENOENT);
	if (crypto_attr_payload_len(attr) < sizeof(*alga) || attr->attr_kind != CRYPTO_ATTR_ALG)
		return (const char *)ERR_PTR(-EINVAL);
	alga = (struct crypto_attr_alg *)crypto_attr_data(attr);
	// The name need not arrive terminated, so the last byte is forced to zero in the attribute
	// itself. The returned pointer aims into the attribute and lives no longer than it.
	alga->name[CRYPTO_MAX_ALG_NAME - 1] = '\0';
	return alga->name;
}
EXPORT_SYMBOL_GPL(crypto_attr_alg_name);

struct crypto_alg *crypto_attr_alg2(struct crypto_attr *attr, const struct crypto_type *frontend, u32 type,
				    u32 mask)
{
	const char *name = crypto_attr_alg_name(attr);

	if (IS_ERR(name))
		return (struct crypto_alg *)ERR_CAST<void>(name);
	return crypto_find_alg(name, frontend, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_attr_alg2);

int crypto_attr_u32(struct crypto_attr *attr, u32 *num)
{
	if (!attr)
		return -ENOENT;
	if (crypto_attr_payload_len(attr) < sizeof(struct crypto_attr_u32) || attr->attr_kind != CRYPTO_ATTR_U32)
		return -EINVAL;
	*num = ((struct crypto_attr_u32 *)crypto_attr_data(attr))->num;
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_attr_u32);

// Instances and spawns.

void *crypto_alloc_instance2(const char *name, struct crypto_alg *alg, unsigned int head)
{
	// One block holds head bytes for an outer type, the instance, and room for one spawn as its
	// context. The zeroing matters: crypto_link_listed reads a zeroed link as never listed.
	char *p = (char *)kzalloc(head + sizeof(struct crypto_instance) + sizeof(struct crypto_spawn), GFP_KERNEL);
	struct crypto_instance *inst;

	if (!p)
		return ERR_PTR(-ENOMEM);
	inst = (struct crypto_instance *)(p + head);
	// Wrapping "sha1" with driver "sha1-generic" in "hmac" gives "hmac(sha1)" and
	// "hmac(sha1-generic)". A name that would be cut is refused.
	if (snprintf(inst->alg.alg_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->alg_name) >= CRYPTO_MAX_ALG_NAME ||
	    snprintf(inst->alg.alg_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->alg_driver_name) >=
		    CRYPTO_MAX_ALG_NAME) {
		kfree(p);
		return ERR_PTR(-ENAMETOOLONG);
	}
	// This is the start of the block; the instance itself lies head bytes further on.
	return p;
}
EXPORT_SYMBOL_GPL(crypto_alloc_instance2);

struct crypto_instance *crypto_alloc_instance(const char *name, struct crypto_alg *alg)
{
	// With head 0 the block starts with the instance, so the pointer can be used as one directly.
	struct crypto_instance *inst = (struct crypto_instance *)crypto_alloc_instance2(name, alg, 0);
	int err;

	if (IS_ERR(inst))
		return inst;
	// The mask names the flags crypto_remove_spawns compares: a replacement that differs in kind
	// or in the async flag does not displace this instance.
	err = crypto_init_spawn((struct crypto_spawn *)crypto_instance_ctx(inst), alg, inst,
				CRYPTO_KIND_MASK | CRYPTO_FLAG_ASYNC);
	if (err) {
		kfree(inst);
		return (struct crypto_instance *)ERR_PTR(err);
	}
	return inst;
}
EXPORT_SYMBOL_GPL(crypto_alloc_instance);

int crypto_init_spawn(struct crypto_spawn *spawn, struct crypto_alg *alg, struct crypto_instance *inst, u32 mask)
{
	spawn->inst = inst;
	spawn->mask = mask;

	rwsem_write_guard guard(&crypto_alg_sem);
	// Checked under the semaphore, so removal cannot slip in between the check and the linking. On
	// -EAGAIN the spawn is not linked and its alg is not set.
	if (crypto_is_moribund(alg))
		return -EAGAIN;
	list_add(&spawn->list, &alg->alg_users);
	spawn->alg = alg;
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_init_spawn);

int crypto_init_spawn2(struct crypto_spawn *spawn, struct crypto_alg *alg, struct crypto_instance *inst,
		       const struct crypto_type *frontend)
{
	// Refuses an algorithm of the wrong kind before anything is linked; only the bits in maskset
	// count.
	if ((alg->alg_flags ^ frontend->type) & frontend->maskset)
		return -EINVAL;
	spawn->frontend = frontend;
	return crypto_init_spawn(spawn, alg, inst, frontend->maskset);
}
EXPORT_SYMBOL_GPL(crypto_init_spawn2);

void crypto_drop_spawn(struct crypto_spawn *spawn)
{
	if (!spawn->alg)
		return;
	rwsem_write_guard guard(&crypto_alg_sem);
	list_del(&spawn->list);
}
EXPORT_SYMBOL_GPL(crypto_drop_spawn);

// Returns the spawn's algorithm with a reference held, or -EAGAIN if the spawn has lost it or no
// reference can be had. The read lock keeps removal from clearing spawn->alg between the read and
// the get.
static struct crypto_alg *crypto_spawn_alg(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg, *got = nullptr;

	{
		rwsem_read_guard guard(&crypto_alg_sem);
		alg = spawn->alg;
		if (alg)
			got = crypto_mod_get(alg);
	}
	if (!got) {
		if (alg)
			crypto_shoot_alg(alg);
		return (struct crypto_alg *)ERR_PTR(-EAGAIN);
	}
	return got;
}

struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_spawn_alg(spawn);
	struct crypto_tfm *tfm;

	if (IS_ERR(alg))
		return (struct crypto_tfm *)alg;
	if ((alg->alg_flags ^ type) & mask) {
		crypto_mod_put(alg);
		return (struct crypto_tfm *)ERR_PTR(-EINVAL);
	}
	tfm = __crypto_alloc_tfm(alg, type, mask);
	// On success the reference stays with the new tfm; here there is none to hold it, so it is put
	// back.
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}
EXPORT_SYMBOL_GPL(crypto_spawn_tfm);

// Needs a spawn set up by crypto_init_spawn2, because crypto_init_spawn alone does not fill in
// frontend.
void *crypto_spawn_tfm2(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg = crypto_spawn_alg(spawn);
	void *mem;

	if (IS_ERR(alg))
		return alg;
	mem = crypto_create_tfm(alg, spawn->frontend);
	if (IS_ERR(mem))
		crypto_mod_put(alg);
	return mem;
}
EXPORT_SYMBOL_GPL(crypto_spawn_tfm2);

// The request queue.

void crypto_init_queue(struct crypto_queue *queue, unsigned int max_qlen)
{
	INIT_LIST_HEAD(&queue->list);
	// backlog points at the first request accepted beyond max_qlen; pointing at the list head
	// means there is none.
	queue->backlog = &queue->list;
	queue->qlen = 0;
	queue->max_qlen = max_qlen;
}
EXPORT_SYMBOL_GPL(crypto_init_queue);

// The queue functions take no lock, so callers must serialise access. -EBUSY has two meanings:
// with CRYPTO_REQ_MAY_BACKLOG the request was queued all the same, without it the request was
// refused.
int crypto_enqueue_request(struct crypto_queue *queue, struct crypto_async_req *request)
{
	int err = -EINPROGRESS;

	if (unlikely(queue->qlen >= queue->max_qlen)) {
		err = -EBUSY;
		if (!(request->flags & CRYPTO_REQ_MAY_BACKLOG))
			return err;
		// Only the first backlogged request sets the pointer; later ones line up behind it.
		if (queue->backlog == &queue->list)
			queue->backlog = &request->list;
	}
	queue->qlen++;
	list_add_tail(&request->list, &queue->list);
	return err;
}
EXPORT_SYMBOL_GPL(crypto_enqueue_request);

// offset is the distance of the crypto_async_req inside the caller's own request type; it is
// subtracted so that the outer request is returned.
void *__crypto_dequeue_request(struct crypto_queue *queue, unsigned int offset)
{
	struct list_head *request;

	if (unlikely(!queue->qlen))
		return nullptr;
	queue->qlen--;
	// Each removal promotes one backlogged request. With max_qlen 2 and three queued, backlog
	// points at the third; taking the first moves it on to the list head. This precedes list_del,
	// since with max_qlen 0 the removed request is the one backlog points at.
	if (queue->backlog != &queue->list)
		queue->backlog = queue->backlog->next;
	request = queue->list.next;
	list_del(request);
	return (char *)list_entry(request, struct crypto_async_req, list) - offset;
}
EXPORT_SYMBOL_GPL(__crypto_dequeue_request);

struct crypto_async_req *crypto_dequeue_request(struct crypto_queue *queue)
{
	return (struct crypto_async_req *)__crypto_dequeue_request(queue, 0);
}
EXPORT_SYMBOL_GPL(crypto_dequeue_request);

int crypto_tfm_in_queue(struct crypto_queue *queue, struct crypto_tfm *tfm)
{
	struct crypto_async_req *req;

	list_for_each_entry(req, &queue->list, list)
		if (req->tfm == tfm)
			return 1;
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_tfm_in_queue);

// Words may sit at any alignment: copy them through a local.
void crypto_xor(u8 *dst, const u8 *src, unsigned int size)
{
	for (; size >= 4; size -= 4, dst += 4, src += 4) {
		u32 a, b;
		memcpy(&a, dst, 4);
		memcpy(&b, src, 4);
		a ^= b;
		memcpy(dst, &a, 4);
	}
	// The tail of fewer than four bytes: size 7 is one word and three single bytes.
	while (size--)
		*dst++ ^= *src++;
}
EXPORT_SYMBOL_GPL(crypto_xor);

// Adds one to a big-endian counter of size bytes, working from the last byte towards the first. A
// counter of all ones wraps to zero.
void crypto_inc(u8 *a, unsigned int size)
{
	u8 *b = a + size;

	for (; size >= 4; size -= 4) {
		u32 c;
		b -= 4;
		c = ((u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3]) + 1;
		b[0] = (u8)(c >> 24);
		b[1] = (u8)(c >> 16);
		b[2] = (u8)(c >> 8);
		b[3] = (u8)c;
		// A nonzero word means the carry stopped here. For the five bytes 01 ff ff ff ff the word
		// becomes 0, so the loop below carries into the first byte and gives 02 00 00 00 00.
		if (c)
			return;
	}
	while (size--)
		if (++*--b)
			return;
}
EXPORT_SYMBOL_GPL(crypto_inc);

}
