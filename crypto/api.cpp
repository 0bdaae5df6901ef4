// crypto/api.cpp: the algorithm list, lookups with their larvals, and the
// creation and destruction of transforms.
#include "internal.h"
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bug.h>

extern "C" {

// Resolves an algorithm name to a referenced record and builds transforms on it. Records sit on
// one list guarded by crypto_alg_sem. A name not found there gets a placeholder, the larval, so
// that one caller probes through crypto_chain while others asking for the same thing sleep on its
// completion. A successful lookup hands its caller one reference, which a created transform keeps
// until crypto_destroy_tfm drops it. Failures travel as ERR_PTR values, and -EAGAIN makes the two
// allocation loops start again from the lookup.
constinit LIST_HEAD(crypto_alg_list);
EXPORT_SYMBOL_GPL(crypto_alg_list);
constinit DECLARE_ANON_RWSEM(crypto_alg_sem);
EXPORT_SYMBOL_GPL(crypto_alg_sem);
constinit BLOCKING_NOTIFIER_HEAD(crypto_chain);
EXPORT_SYMBOL_GPL(crypto_chain);

// The module is pinned before the record is counted. Null means nothing was taken:
// __crypto_alg_lookup then skips the record, and crypto_larval_wait turns it into -EAGAIN.
struct crypto_alg *crypto_mod_get(struct crypto_alg *alg)
{
	return try_module_get(alg->alg_module) ? crypto_alg_get(alg) : nullptr;
}
EXPORT_SYMBOL_GPL(crypto_mod_get);

void crypto_mod_put(struct crypto_alg *alg)
{
	// The destroy hook may free the record: read the module first.
	struct module *module = alg->alg_module;

	if (atomic_dec_and_test(&alg->alg_refcount) && alg->alg_destroy_hook)
		alg->alg_destroy_hook(alg);
	module_put(module);
}
EXPORT_SYMBOL_GPL(crypto_mod_put);

// Must be called without crypto_alg_sem held, since it takes the write side itself.
void crypto_shoot_alg(struct crypto_alg *alg)
{
	rwsem_write_guard guard(&crypto_alg_sem);
	alg->alg_flags |= CRYPTO_FLAG_DYING;
}
EXPORT_SYMBOL_GPL(crypto_shoot_alg);

// The caller holds crypto_alg_sem for reading or writing. A match comes back with a reference;
// null means none.
struct crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *q, *alg = nullptr;
	// One below the -1 that crypto_larval_alloc gives a larval, so a larval can match by name
	// while an algorithm of priority 0 or more still replaces it.
	int best = -2;

	list_for_each_entry(q, &crypto_alg_list, alg_list_link) {
		if (crypto_is_moribund(q))
			continue;
		// Only bits set in mask are compared. With CRYPTO_FLAG_TESTED in both type and mask, an
		// untested record is skipped; with it in mask alone, a tested one is.
		if ((q->alg_flags ^ type) & mask)
			continue;
		// A larval from a lookup stands for one particular question, so it answers only requests
		// with the same mask. Test larvals are exempt.
		if (crypto_is_larval(q) && !crypto_is_test_larval(crypto_to_larval(q)) &&
		    crypto_to_larval(q)->mask != mask)
			continue;

		bool exact = !strcmp(q->alg_driver_name, name);
		bool fuzzy = !strcmp(q->alg_name, name);
		if (!exact && !(fuzzy && q->alg_priority > best))
			continue;
		// A record that cannot be pinned leaves best unchanged, so one of lower priority can still
		// win.
		if (!crypto_mod_get(q))
			continue;

		best = q->alg_priority;
		if (alg)
			crypto_mod_put(alg);
		alg = q;
		// A driver name picks one implementation whatever its priority, so the search ends. A
		// match on alg_name goes on looking for a higher priority, and on a tie the earlier entry
		// stays.
		if (exact)
			break;
	}
	return alg;
}

struct crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	rwsem_read_guard guard(&crypto_alg_sem);
	return __crypto_alg_lookup(name, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_alg_lookup);

static void crypto_larval_destroy(struct crypto_alg *alg)
{
	struct crypto_larval *larval = crypto_to_larval(alg);

	BUG_ON(!crypto_is_larval(alg));
	// The larval owns a reference on the algorithm that satisfied it, given back here with the
	// larval's last one.
	if (larval->satisfying_alg)
		crypto_mod_put(larval->satisfying_alg);
	kfree(larval);
}

// The larval comes back on no list and with a count of zero; crypto_larval_add sets the count
// before publishing it.
struct crypto_alg *crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	struct crypto_larval *larval = (struct crypto_larval *)kzalloc(sizeof(*larval), GFP_KERNEL);

	if (!larval)
		return (struct crypto_alg *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&larval->alg.alg_list_link);
	INIT_LIST_HEAD(&larval->alg.alg_users);
	larval->mask = mask;
	larval->alg.alg_flags = type | CRYPTO_FLAG_LARVAL;
	larval->alg.alg_priority = -1;
	larval->alg.alg_destroy_hook = crypto_larval_destroy;
	strlcpy(larval->alg.alg_name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->completion);
	return &larval->alg;
}
EXPORT_SYMBOL_GPL(crypto_larval_alloc);

// Unlinks first, so no new lookup can find the larval, then wakes the sleepers, then drops the
// reference that belonged to the list. Sleepers hold references of their own, so the larval
// outlives this call if they need it.
void crypto_larval_kill(struct crypto_alg *alg)
{
	struct crypto_larval *larval = crypto_to_larval(alg);

	{
		rwsem_write_guard guard(&crypto_alg_sem);
		list_del(&alg->alg_list_link);
	}
	complete_all(&larval->completion);
	crypto_mod_put(alg);
}
EXPORT_SYMBOL_GPL(crypto_larval_kill);

// Drops the caller's reference on the larval whatever the outcome.
static struct crypto_alg *crypto_larval_wait(struct crypto_alg *alg)
{
	struct crypto_larval *larval = crypto_to_larval(alg);
	long left = wait_for_completion_interruptible_timeout(&larval->completion, CRYPTO_LARVAL_TIMEOUT);
	struct crypto_alg *found = larval->satisfying_alg;
	struct crypto_alg *res;

	// A negative result is a signal and zero is a timeout. After a wake-up, an empty
	// satisfying_alg means the probe produced nothing.
	if (left < 0)
		res = (struct crypto_alg *)ERR_PTR(-EINTR);
	else if (!left)
		res = (struct crypto_alg *)ERR_PTR(-ETIMEDOUT);
	else if (!found)
		res = (struct crypto_alg *)ERR_PTR(-ENOENT);
	else if (crypto_is_test_larval(larval) && !(found->alg_flags & CRYPTO_FLAG_TESTED))
		res = (struct crypto_alg *)ERR_PTR(-EAGAIN); // its test failed
	else if (!crypto_mod_get(found))
		res = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	else
		res = found;
	// Comes last: this put may free the larval and with it the reference that kept the found
	// algorithm alive, so the result had to be pinned before.
	crypto_mod_put(alg);
	return res;
}

static struct crypto_alg *crypto_larval_add(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *larval = crypto_larval_alloc(name, type, mask);
	struct crypto_alg *alg;

	if (IS_ERR(larval))
		return larval;
	// One reference for the list, dropped by crypto_larval_kill, and one for the caller, dropped
	// by crypto_larval_wait or a plain put.
	atomic_set(&larval->alg_refcount, 2);

	{
		rwsem_write_guard guard(&crypto_alg_sem);
		// Looked up again under the write lock, because another caller may have added a match or a
		// larval since the first search. Searching and adding under one lock keeps two callers
		// from both probing.
		alg = __crypto_alg_lookup(name, type, mask);
		if (!alg) {
			alg = larval;
			list_add(&alg->alg_list_link, &crypto_alg_list);
		}
	}
	if (alg == larval)
		return alg;
	// This larval was never published, so nobody can hold or wait on it and it is freed directly.
	kfree(crypto_to_larval(larval));
	if (crypto_is_larval(alg))
		alg = crypto_larval_wait(alg);
	return alg;
}

struct crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg;

	if (!name)
		return (struct crypto_alg *)ERR_PTR(-ENOENT);

	// Callers may not select on the larval or dead bits. Clearing type outside mask keeps stray
	// bits out of a new larval's flags.
	mask &= ~(CRYPTO_FLAG_LARVAL | CRYPTO_FLAG_DEAD);
	type &= mask;

	alg = crypto_alg_lookup(name, type, mask);
	if (!alg) {
		request_module("%s", name);
		// The second module name is skipped just when the caller demands an algorithm without
		// CRYPTO_FLAG_NEEDS_FALLBACK: bit set in mask, clear in type.
		if (!((mask & CRYPTO_FLAG_NEEDS_FALLBACK) && !(type & CRYPTO_FLAG_NEEDS_FALLBACK)))
			request_module("%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}
	if (alg)
		return crypto_is_larval(alg) ? crypto_larval_wait(alg) : alg;
	// A larval returned from here is always the caller's own, so the caller has to run the probe
	// and kill it.
	return crypto_larval_add(name, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_larval_lookup);

int crypto_probing_notify(unsigned long event, void *data)
{
	int ok = blocking_notifier_call_chain(&crypto_chain, event, data);

	// NOTIFY_DONE means no listener took the event, so the manager module is requested and the
	// chain is tried once more.
	if (ok == NOTIFY_DONE) {
		request_module("cryptomgr");
		ok = blocking_notifier_call_chain(&crypto_chain, event, data);
	}
	return ok;
}
EXPORT_SYMBOL_GPL(crypto_probing_notify);

struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg, *larval;

	// Callers that say nothing about testing get tested algorithms only. Naming the bit in either
	// word turns this default off.
	if (!((type | mask) & CRYPTO_FLAG_TESTED)) {
		type |= CRYPTO_FLAG_TESTED;
		mask |= CRYPTO_FLAG_TESTED;
	}

	larval = crypto_larval_lookup(name, type, mask);
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		return larval;

	// NOTIFY_STOP means a listener took on the request and will complete the larval. Both branches
	// use up the caller's reference, and the kill below drops the list's.
	if (crypto_probing_notify(CRYPTO_EVENT_ALG_REQUEST, larval) == NOTIFY_STOP) {
		alg = crypto_larval_wait(larval);
	} else {
		crypto_mod_put(larval);
		alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
	}
	crypto_larval_kill(larval);
	return alg;
}
EXPORT_SYMBOL_GPL(crypto_alg_mod_lookup);

// Wakes the waiters of a larval without setting satisfying_alg; if it is still empty they get
// -ENOENT at once instead of sleeping until the timeout.
void crypto_larval_error(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_lookup(name, type, mask);

	if (!alg)
		return;
	if (crypto_is_larval(alg))
		complete_all(&crypto_to_larval(alg)->completion);
	crypto_mod_put(alg);
}
EXPORT_SYMBOL_GPL(crypto_larval_error);

struct crypto_alg *crypto_find_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	if (frontend) {
		// The caller's bits survive only where maskclear allows; the type record's own bits are
		// then forced in.
		type = (type & frontend->maskclear) | frontend->type;
		mask = (mask & frontend->maskclear) | frontend->maskset;
		if (frontend->lookup)
			return frontend->lookup(name, type, mask);
	}
	return crypto_alg_mod_lookup(name, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_find_alg);

// Runs the full lookup, so it may load modules, probe and sleep.
int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);

	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}
EXPORT_SYMBOL_GPL(crypto_has_alg);

int crypto_register_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_register(&crypto_chain, nb);
}
EXPORT_SYMBOL_GPL(crypto_register_notifier);

int crypto_unregister_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&crypto_chain, nb);
}
EXPORT_SYMBOL_GPL(crypto_unregister_notifier);

// Transforms.

static unsigned int crypto_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	const struct crypto_type *frontend = alg->alg_frontend;
	// Extra room for aligning the context beyond what the allocation already guarantees. With an
	// align mask of 15 and a CRYPTO_MINALIGN of 8 that is 15 & ~7 = 8 bytes.
	unsigned int len = alg->alg_align_mask & ~(CRYPTO_MINALIGN - 1);

	if (frontend)
		return len + frontend->ctxsize(alg, type, mask);
	switch (alg->alg_flags & CRYPTO_KIND_MASK) {
	case CRYPTO_KIND_CIPHER:
	case CRYPTO_KIND_COMPRESS:
		return len + alg->alg_ctx_size;
	default:
		BUG(); // no other kind lacks a type record
	}
}

static int crypto_init_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	const struct crypto_type *frontend = tfm->crt_alg->alg_frontend;

	if (frontend)
		return frontend->init(tfm, type, mask);
	switch (crypto_tfm_alg_type(tfm)) {
	case CRYPTO_KIND_CIPHER:
		return crypto_init_cipher_ops(tfm);
	case CRYPTO_KIND_COMPRESS:
		return crypto_init_compress_ops(tfm);
	default:
		BUG();
	}
}

// The kinds with a type record tear down through the exit hook; kinds 1
// and 2 have nothing to undo.
static void crypto_exit_ops(struct crypto_tfm *tfm)
{
	if (tfm->exit)
		tfm->exit(tfm);
}

// Steps shared by both creation paths once the kind's set-up ran.
static int crypto_finish_tfm(struct crypto_tfm *tfm, int err)
{
	struct crypto_alg *alg = tfm->crt_alg;

	// The algorithm's init hook runs here only if the kind's set-up installed no tfm->exit.
	// crypto_destroy_tfm makes the same test for the exit hook, so the two must change together.
	if (!err && !tfm->exit && alg->alg_init_hook) {
		err = alg->alg_init_hook(tfm);
		if (err)
			crypto_exit_ops(tfm);
	}
	// Marks the algorithm as dying before the allocation loops look the name up again.
	if (err == -EAGAIN)
		crypto_shoot_alg(alg);
	return err;
}

struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask)
{
	const struct crypto_type *frontend = alg->alg_frontend;
	struct crypto_tfm *tfm;
	int err;

	// Some type records only create transforms through crypto_create_tfm.
	if (frontend && (!frontend->ctxsize || !frontend->init))
		return (struct crypto_tfm *)ERR_PTR(-EINVAL);
	tfm = (struct crypto_tfm *)kzalloc(sizeof(struct crypto_tfm) + crypto_ctxsize(alg, type, mask), GFP_KERNEL);
	if (!tfm)
		return (struct crypto_tfm *)ERR_PTR(-ENOMEM);
	tfm->crt_alg = alg;
	err = crypto_finish_tfm(tfm, crypto_init_ops(tfm, type, mask));
	if (err) {
		kfree(tfm);
		return (struct crypto_tfm *)ERR_PTR(err);
	}
	return tfm;
}
EXPORT_SYMBOL_GPL(__crypto_alloc_tfm);

// One allocation holds the kind's own structure of tfmsize bytes, then the crypto_tfm, then
// extsize bytes. The start is returned, and that start, not the inner crypto_tfm, is what must
// later be freed.
void *crypto_create_tfm(struct crypto_alg *alg, const struct crypto_type *frontend)
{
	struct crypto_tfm *tfm;
	char *mem;
	int err;

	// ... and others only through __crypto_alloc_tfm.
	if (!frontend->extsize || !frontend->init_tfm)
		return ERR_PTR(-EINVAL);
	mem = (char *)kzalloc(frontend->tfmsize + sizeof(struct crypto_tfm) + frontend->extsize(alg, frontend),
			      GFP_KERNEL);
	if (!mem)
		return ERR_PTR(-ENOMEM);
	tfm = (struct crypto_tfm *)(mem + frontend->tfmsize);
	tfm->crt_alg = alg;
	err = crypto_finish_tfm(tfm, frontend->init_tfm(tfm));
	if (err) {
		kfree(mem);
		return ERR_PTR(err);
	}
	return mem;
}
EXPORT_SYMBOL_GPL(crypto_create_tfm);

// On success the lookup's reference stays with the transform; on failure it is dropped before the
// next try.
struct crypto_tfm *crypto_alloc_base(const char *name, u32 type, u32 mask)
{
	for (;;) {
		struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
		struct crypto_tfm *tfm;
		long err;

		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return tfm;
			crypto_mod_put(alg);
			err = PTR_ERR(tfm);
		}
		if (err != -EAGAIN)
			return (struct crypto_tfm *)ERR_PTR(err);
		// Checked on each retry so that a signal can end a loop that keeps getting -EAGAIN.
		if (crypto_signal_pending())
			return (struct crypto_tfm *)ERR_PTR(-EINTR);
	}
}
EXPORT_SYMBOL_GPL(crypto_alloc_base);

void *crypto_alloc_tfm(const char *name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	for (;;) {
		struct crypto_alg *alg = crypto_find_alg(name, frontend, type, mask);
		void *mem;
		long err;

		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			mem = crypto_create_tfm(alg, frontend);
			if (!IS_ERR(mem))
				return mem;
			crypto_mod_put(alg);
			err = PTR_ERR(mem);
		}
		if (err != -EAGAIN)
			return ERR_PTR(err);
		if (crypto_signal_pending())
			return ERR_PTR(-EINTR);
	}
}
EXPORT_SYMBOL_GPL(crypto_alloc_tfm);

void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm)
{
	struct crypto_alg *alg;

	if (!mem)
		return;
	alg = tfm->crt_alg;
	if (!tfm->exit && alg->alg_exit_hook)
		alg->alg_exit_hook(tfm);
	crypto_exit_ops(tfm);
	// Both exit hooks have to run before this put, which may release the algorithm and the module
	// holding their code.
	crypto_mod_put(alg);
	// Keys and states live in the context: wipe the whole allocation.
	memset(mem, 0, ksize(mem));
	kfree(mem);
}
EXPORT_SYMBOL_GPL(crypto_destroy_tfm);

}
