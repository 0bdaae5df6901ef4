// crypto/kinds_internal.h: what the frontend kinds (hash, block cipher,
// AEAD) share among themselves: page mappings in the right atomic slot,
// the rescheduling point, and bounce-buffer arithmetic.
#pragma once
#include <orvane/crypto/algapi.h>
#include <orvane/hardirq.h>
#include <orvane/highmem.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/string.h>

// Atomic mapping slots: one for input and one for output (the scatter
// walk's pair), and a second pair for softirq context, clear of the
// scatterlist iterator's slot.
enum crypto_km_slot {
	CRYPTO_KM_USER0 = KM_USER0,
	CRYPTO_KM_USER1 = KM_USER1,
	CRYPTO_KM_SOFTIRQ0 = 6,
	CRYPTO_KM_SOFTIRQ1 = 7,
};

static inline int crypto_kmap_type(int out)
{
	return (in_softirq() ? CRYPTO_KM_SOFTIRQ0 : CRYPTO_KM_USER0) + out;
}
static inline void *crypto_kmap(struct page *page, int out) { return kmap_atomic(page, crypto_kmap_type(out)); }
static inline void crypto_kunmap(void *vaddr, int out) { kunmap_atomic(vaddr, crypto_kmap_type(out)); }

// The rescheduling point of long operations, only when the caller may sleep.
static inline void crypto_yield(u32 flags)
{
	if (flags & CRYPTO_REQ_MAY_SLEEP)
		cond_resched();
}

static inline u8 *crypto_ptr_align(void *p, unsigned long alignmask)
{
	return (u8 *)(((unsigned long)p + alignmask) & ~alignmask);
}
// Allocations are aligned to CRYPTO_MINALIGN, so a bounce for len bytes at
// an alignment of mask + 1 needs this much more.
static inline unsigned int crypto_align_slack(unsigned long alignmask)
{
	return alignmask & ~(unsigned long)(CRYPTO_MINALIGN - 1);
}

extern "C" {
struct givcipher_req;
// IV-generating calls of a cipher without an IV: plain encryption and decryption.
int skcipher_null_givencrypt(struct givcipher_req *req);
int skcipher_null_givdecrypt(struct givcipher_req *req);
// The blkcipher's asynchronous face, which a generator's child presents.
struct crypto_ablkcipher;
struct ablkcipher_req;
int blkcipher_async_setkey(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
int blkcipher_async_encrypt(struct ablkcipher_req *req);
int blkcipher_async_decrypt(struct ablkcipher_req *req);
// Start-up: sets skcipher_default_geniv.
int skcipher_geniv_setup(void);
}

// Hands setkey an aligned copy of a misaligned key in a buffer of absize
// bytes, and wipes the copy afterwards.
template <typename T>
static inline int crypto_setkey_bounced(T *tfm, int (*setkey)(T *, const u8 *, unsigned int), const u8 *key,
					unsigned int keylen, unsigned long alignmask, unsigned int absize, gfp_t gfp)
{
	u8 *buffer = (u8 *)kmalloc(absize, gfp);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = crypto_ptr_align(buffer, alignmask);
	__builtin_memcpy(alignbuffer, key, keylen);
	int err = setkey(tfm, alignbuffer, keylen);
	memzero_explicit(buffer, absize);
	kfree(buffer);
	return err;
}

extern "C" {
// Builds and registers the default IV-generator wrapper of alg with the
// template geniv, meeting concurrent builders on a larval of alg's driver
// name (larval_type, larval_mask); the wrapper is asked for with type and
// mask. -EAGAIN on success, so the allocator looks again. Drops alg.
int crypto_build_default_wrapper(struct crypto_alg *alg, u32 larval_type, u32 larval_mask, u32 type, u32 mask,
				 const char *geniv);
// The common start of an IV-generator instance: the type attribute must
// accept kind with the default-wrapper flag, and the spawn at the start of
// the instance context takes the named algorithm through grab (with ASYNC
// added to the mask when the requester demands synchronous operation).
struct crypto_instance *crypto_geniv_inst_alloc(struct crypto_attr **tb, u32 kind,
						int (*grab)(struct crypto_spawn *spawn, const char *name, u32 type,
							    u32 mask),
						u32 type, u32 mask, struct crypto_attr_type **algt);
// Names of a generator instance: the algorithm's own for a default
// wrapper, else "template(algorithm)". 0 or -ENAMETOOLONG.
int crypto_geniv_inst_names(struct crypto_instance *inst, const struct crypto_template *tmpl,
			    const struct crypto_alg *alg, bool default_wrapper);
// The common rest of a generator instance over alg, whose IV is ivsize
// bytes and whose named generator is geniv: -EINVAL without an IV,
// mismatch_err when a default wrapper is asked of a template other than
// geniv; then the names, and the instance's kind (a default-wrapper
// generator, asynchronous as alg is), priority, block size, alignment and
// front end. The caller fills the kind's own operations and, on an error,
// frees the instance with crypto_geniv_inst_free.
int crypto_geniv_inst_setup(struct crypto_instance *inst, const struct crypto_template *tmpl,
			    const struct crypto_alg *alg, const struct crypto_attr_type *algt, u32 kind,
			    const struct crypto_type *frontend, unsigned int ivsize, const char *geniv,
			    int mismatch_err);
// Drops the spawn of a generator instance and frees it.
void crypto_geniv_inst_free(struct crypto_instance *inst);
// The allocators' retry loop: lookup, then a transform of what it found,
// again while -EAGAIN and no signal is pending.
struct crypto_tfm *crypto_alloc_kind(const char *name, u32 type, u32 mask,
				     struct crypto_alg *(*lookup)(const char *name, u32 type, u32 mask));
// Ties the spawn to what lookup finds for name (the spawn's instance and
// mask as given); the lookup's reference is dropped again.
int crypto_grab_looked_up(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask,
			  struct crypto_alg *(*lookup)(const char *name, u32 type, u32 mask));
}
