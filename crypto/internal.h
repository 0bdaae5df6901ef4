// crypto/internal.h: what the registry, the template code, the manager and
// the transform code share among themselves.
#pragma once
#include <orvane/crypto/algapi.h>
#include <orvane/completion.h>
#include <orvane/signal.h>

// How long a lookup waits for another thread's construction: 60 s of ticks.
#define CRYPTO_LARVAL_TIMEOUT 60000

extern "C" {
// A placeholder for a name being built (lookup larval, empty driver name)
// or an algorithm being tested (test larval).
struct crypto_larval {
	struct crypto_alg alg;
	struct crypto_alg *satisfying_alg;
	struct completion completion;
	u32 mask;
};
}

static inline bool crypto_is_larval(const struct crypto_alg *alg) { return alg->alg_flags & CRYPTO_FLAG_LARVAL; }
static inline bool crypto_is_moribund(const struct crypto_alg *alg) { return alg->alg_flags & CRYPTO_FLAG_MORIBUND; }
static inline bool crypto_is_test_larval(const struct crypto_larval *larval) { return larval->alg.alg_driver_name[0]; }
static inline struct crypto_larval *crypto_to_larval(struct crypto_alg *alg)
{
	return container_of(alg, struct crypto_larval, alg);
}
static inline struct crypto_alg *crypto_alg_get(struct crypto_alg *alg)
{
	atomic_inc(&alg->alg_refcount);
	return alg;
}

extern "C" {
// The self-test of one implementation: 0 when it passed.
int alg_test(const char *driver, const char *alg, u32 type, u32 mask);
}

extern "C" {
// The list search; crypto_alg_sem held either way.
struct crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask);
// Validation, then insertion with a test larval under the write lock: the
// test larval, or an error pointer with nothing listed.
int crypto_check_alg(struct crypto_alg *alg);
struct crypto_larval *__crypto_register_alg(struct crypto_alg *alg);
// Hands the algorithm to the self-test and waits for it, then kills the
// test larval.
void crypto_wait_for_test(struct crypto_larval *larval);
// Takes down everything built on alg (in favour of nalg when given),
// gathering the instances to release on list; write lock held.
void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg);
// Releases what crypto_remove_spawns gathered, after the lock.
void crypto_remove_final(struct list_head *list);
// Unregistration under the write lock: DEAD, the event, unlinked, its
// dependents gathered. -ENOENT when not listed.
int crypto_remove_alg(struct crypto_alg *alg, struct list_head *list);

// The operation set-up of the two kinds without a type record.
int crypto_init_cipher_ops(struct crypto_tfm *tfm);
int crypto_init_compress_ops(struct crypto_tfm *tfm);
}

static inline bool crypto_signal_pending(void) { return task_signal_pending(get_current()); }
