// crypto/rng.cpp: the random-number kind and the shared default generator.
#include <orvane/crypto/rng.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/mutex.h>
#include <orvane/random.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include "algs_internal.h"

extern "C" {
struct crypto_rng *crypto_default_rng;
EXPORT_SYMBOL_GPL(crypto_default_rng);
}

// The lock over the shared transform and its user count; set up by the
// start-up of the built-in algorithms, before any template can need it.
static struct mutex crypto_default_rng_lock;
static int crypto_default_rng_refcnt;

void crypto_rng_setup(void)
{
	mutex_init(&crypto_default_rng_lock, "crypto_default_rng_lock");
}

namespace {

// A null seed of non-zero length asks for that many bytes from the pool.
int rngapi_reset(struct crypto_rng *tfm, u8 *seed, unsigned int slen)
{
	u8 *buf = nullptr;

	if (!seed && slen) {
		buf = (u8 *)kmalloc(slen, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		get_random_bytes(buf, slen);
		seed = buf;
	}
	int err = crypto_rng_alg(tfm)->rng_reset(tfm, seed, slen);
	kfree(buf);
	return err;
}

int crypto_init_rng_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	struct rng_alg *alg = &tfm->crt_alg->alg_u.rng;
	struct rng_tfm *ops = &tfm->crt_u.rng;

	ops->rng_gen_random = alg->rng_make_random;
	ops->rng_reset = rngapi_reset;
	return 0;
}

unsigned int crypto_rng_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	return alg->alg_ctx_size;
}

void crypto_rng_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : rng\n");
	seq_printf(m, "seedsize     : %u\n", alg->alg_u.rng.seedsize);
}

} // namespace

extern "C" const struct crypto_type crypto_rng_type = {
	.ctxsize = crypto_rng_ctxsize,
	.init = crypto_init_rng_ops,
	.show = crypto_rng_show,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};
EXPORT_SYMBOL_GPL(crypto_rng_type);

extern "C" int crypto_get_default_rng(void)
{
	int err = 0;

	mutex_lock(&crypto_default_rng_lock);
	if (!crypto_default_rng) {
		struct crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
		if (IS_ERR(rng)) {
			err = (int)PTR_ERR(rng);
			goto unlock;
		}
		err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
		if (err) {
			crypto_free_rng(rng);
			goto unlock;
		}
		crypto_default_rng = rng;
	}
	crypto_default_rng_refcnt++;
unlock:
	mutex_unlock(&crypto_default_rng_lock);
	return err;
}
EXPORT_SYMBOL_GPL(crypto_get_default_rng);

extern "C" void crypto_put_default_rng(void)
{
	mutex_lock(&crypto_default_rng_lock);
	if (!--crypto_default_rng_refcnt) {
		crypto_free_rng(crypto_default_rng);
		crypto_default_rng = nullptr;
	}
	mutex_unlock(&crypto_default_rng_lock);
}
EXPORT_SYMBOL_GPL(crypto_put_default_rng);
