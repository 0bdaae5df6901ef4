// crypto/kinds_internal.h: what the frontend kinds (hash, block cipher,
// AEAD) share among themselves: page mappings in the right atomic slot,
// the rescheduling point, and bounce-buffer arithmetic.
#pragma once
#include <orvane/crypto/algapi.h>
#include <orvane/hardirq.h>
#include <orvane/highmem.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>

// Atomic mapping slots: one for input and one for output (the scatter
// walk's pair), and a second pair for softirq context, clear of the
// scatterlist iterator's slot.
enum crypto_km_slot {
	CRYPTO_KM_USER0 = 3,
	CRYPTO_KM_USER1 = 4,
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

// Wipes key material and stack copies; the barrier keeps the compiler from
// dropping the stores to memory that is about to die.
static inline void crypto_wipe(void *p, size_t n)
{
	__builtin_memset(p, 0, n);
	__asm__ __volatile__("" : : "r"(p) : "memory");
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

// A template attribute table of a type and one algorithm name, as the
// default-wrapper builders hand to a generator template.
struct crypto_geniv_attrs {
	struct {
		struct crypto_attr attr;
		struct crypto_attr_type data;
	} ptype;
	struct {
		struct crypto_attr attr;
		struct crypto_attr_alg data;
	} palg;
	struct crypto_attr *tb[3];
};

static inline void crypto_geniv_attrs_init(struct crypto_geniv_attrs *a, u32 type, u32 mask, const char *name)
{
	a->ptype.attr.attr_len = sizeof(a->ptype);
	a->ptype.attr.attr_kind = CRYPTO_ATTR_TYPE;
	a->ptype.data.type = type;
	a->ptype.data.mask = mask;
	a->palg.attr.attr_len = sizeof(a->palg);
	a->palg.attr.attr_kind = CRYPTO_ATTR_ALG;
	__builtin_memcpy(a->palg.data.name, name, CRYPTO_MAX_ALG_NAME);
	a->tb[0] = &a->ptype.attr;
	a->tb[1] = &a->palg.attr;
	a->tb[2] = nullptr;
}
