// include/orvane/crypto/rng.h: the random-number kind and the generator
// shared inside the cryptographic subsystem.
#pragma once
#include <orvane/crypto.h>

extern "C" {
// The shared "stdrng" transform; valid while the caller holds a user count
// taken with crypto_get_default_rng.
extern struct crypto_rng *crypto_default_rng;

int crypto_get_default_rng(void);
void crypto_put_default_rng(void);
}

static inline struct crypto_tfm *crypto_rng_tfm(struct crypto_rng *tfm) { return &tfm->base; }
static inline struct rng_alg *crypto_rng_alg(struct crypto_rng *tfm) { return &tfm->base.crt_alg->alg_u.rng; }
static inline struct rng_tfm *crypto_rng_crt(struct crypto_rng *tfm) { return &tfm->base.crt_u.rng; }

static inline struct crypto_rng *crypto_alloc_rng(const char *name, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_RNG;
	return (struct crypto_rng *)crypto_alloc_base(name, type, mask | CRYPTO_KIND_MASK);
}
static inline void crypto_free_rng(struct crypto_rng *tfm) { crypto_free_tfm(crypto_rng_tfm(tfm)); }

static inline int crypto_rng_get_bytes(struct crypto_rng *tfm, u8 *rdata, unsigned int dlen)
{
	return crypto_rng_crt(tfm)->rng_gen_random(tfm, rdata, dlen);
}

// A null seed of non-zero length reseeds from the entropy pool.
static inline int crypto_rng_reset(struct crypto_rng *tfm, u8 *seed, unsigned int slen)
{
	return crypto_rng_crt(tfm)->rng_reset(tfm, seed, slen);
}

static inline unsigned int crypto_rng_seedsize(struct crypto_rng *tfm) { return crypto_rng_alg(tfm)->seedsize; }
