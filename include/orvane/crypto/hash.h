// include/orvane/crypto/hash.h: message digests. The synchronous hash
// (shash, kind 9) over linear buffers with caller-held state, the
// asynchronous request interface (ahash, kind 0xa), the old single-call
// interface over scatterlists (kind 8), and the hash walk.
#pragma once
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>

extern "C" {
struct crypto_shash;
struct crypto_ahash;
struct shash_op_state;
struct ahash_req;
struct page;

// The part an shash_alg and an ahash_alg share: the last two sizes and the
// embedded record, laid out alike in both.
// digestsize is 8-aligned in all three, so the distance to base agrees.
struct hash_alg_head {
	alignas(8) u32 digestsize;
	u32 statesize;
	struct crypto_alg base;
};

struct shash_alg {
	int (*init)(struct shash_op_state *desc);
	int (*update)(struct shash_op_state *desc, const u8 *data, unsigned int len);
	int (*final)(struct shash_op_state *desc, u8 *out);
	int (*finup)(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out);
	int (*digest)(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out);
	int (*export_state)(struct shash_op_state *desc, void *out);
	int (*import_state)(struct shash_op_state *desc, const void *in);
	int (*setkey)(struct crypto_shash *tfm, const u8 *key, unsigned int keylen);
	u32 descsize;
	alignas(8) u32 digestsize;
	u32 statesize;
	struct crypto_alg base;
};

struct ahash_alg {
	int (*init)(struct ahash_req *req);
	int (*update)(struct ahash_req *req);
	int (*final)(struct ahash_req *req);
	int (*finup)(struct ahash_req *req);
	int (*digest)(struct ahash_req *req);
	int (*export_state)(struct ahash_req *req, void *out);
	int (*import_state)(struct ahash_req *req, const void *in);
	int (*setkey)(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen);
	alignas(8) u32 digestsize;
	u32 statesize;
	struct crypto_alg base;
};

// The shash handle sits in front of its transform in one allocation.
struct crypto_shash {
	u32 descsize; // an algorithm's init hook may change it (hmac does)
	struct crypto_tfm base;
};

struct crypto_ahash {
	int (*init)(struct ahash_req *req);
	int (*update)(struct ahash_req *req);
	int (*final)(struct ahash_req *req);
	int (*finup)(struct ahash_req *req);
	int (*digest)(struct ahash_req *req);
	int (*export_state)(struct ahash_req *req, void *out);
	int (*import_state)(struct ahash_req *req, const void *in);
	int (*setkey)(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen);
	u32 reqsize; // transform-private bytes each request carries
	struct crypto_tfm base;
};

// Per-operation state of an shash, usually on the caller's stack.
struct shash_op_state {
	struct crypto_shash *tfm;
	u32 flags; // only CRYPTO_REQ_MAY_SLEEP is looked at
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct ahash_req {
	struct crypto_async_req base;
	u32 nbytes;
	struct sg_entry *src;
	u8 *result;
	void *priv; // the result bounce's record while one is in use
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

// Cuts a scatterlist into mapped linear pieces that respect the alignment.
struct crypto_hash_walk {
	u8 *data;
	u32 offset; // within the current page
	u32 alignmask;
	struct page *pg;
	u32 entrylen; // bytes of the current entry not yet handed out
	u32 total;    // bytes of later entries not yet reached
	struct sg_entry *sg;
	u32 flags;
};

extern const struct crypto_type crypto_shash_type;

// Synchronous hash.
int crypto_register_shash(struct shash_alg *alg);
int crypto_unregister_shash(struct shash_alg *alg);
int shash_register_instance(struct crypto_template *tmpl, struct shash_alg *alg);
void shash_free_instance(struct crypto_instance *inst);
int crypto_init_shash_spawn(struct crypto_spawn *spawn, struct shash_alg *alg, struct crypto_instance *inst);
struct shash_alg *shash_attr_alg(struct crypto_attr *attr, u32 type, u32 mask);
struct crypto_shash *crypto_alloc_shash(const char *name, u32 type, u32 mask);
int crypto_shash_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen);
int crypto_shash_update(struct shash_op_state *desc, const u8 *data, unsigned int len);
int crypto_shash_final(struct shash_op_state *desc, u8 *out);
int crypto_shash_finup(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out);
int crypto_shash_digest(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out);

// An shash serving ahash requests; every call completes synchronously.
int shash_ahash_update(struct ahash_req *req, struct shash_op_state *desc);
int shash_ahash_finup(struct ahash_req *req, struct shash_op_state *desc);
int shash_ahash_digest(struct ahash_req *req, struct shash_op_state *desc);
// Set-up of an ahash transform over a non-ahash algorithm (the ahash frontend's).
int crypto_init_shash_ops_async(struct crypto_tfm *tfm);

// Asynchronous hash.
int crypto_register_ahash(struct ahash_alg *alg);
int crypto_unregister_ahash(struct ahash_alg *alg);
int ahash_register_instance(struct crypto_template *tmpl, struct ahash_alg *alg);
void ahash_free_instance(struct crypto_instance *inst);
int crypto_init_ahash_spawn(struct crypto_spawn *spawn, struct hash_alg_head *alg, struct crypto_instance *inst);
struct hash_alg_head *ahash_attr_alg(struct crypto_attr *attr, u32 type, u32 mask);
struct crypto_ahash *crypto_alloc_ahash(const char *name, u32 type, u32 mask);
int crypto_ahash_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen);
int crypto_ahash_final(struct ahash_req *req);
int crypto_ahash_finup(struct ahash_req *req);
int crypto_ahash_digest(struct ahash_req *req);

// Hash walk: n = first; while (n > 0) { use n bytes at walk.data; n = done(walk, err); }
int crypto_hash_walk_first(struct ahash_req *req, struct crypto_hash_walk *walk);
int crypto_hash_walk_first_sg(struct hash_op_state *desc, struct crypto_hash_walk *walk, struct sg_entry *sg,
			      unsigned int len);
int crypto_hash_walk_done(struct crypto_hash_walk *walk, int err);
}

static_assert(__builtin_offsetof(struct shash_alg, base) - __builtin_offsetof(struct shash_alg, digestsize) ==
	      __builtin_offsetof(struct hash_alg_head, base));
static_assert(__builtin_offsetof(struct ahash_alg, base) - __builtin_offsetof(struct ahash_alg, digestsize) ==
	      __builtin_offsetof(struct hash_alg_head, base));

static inline bool crypto_hash_walk_last(const struct crypto_hash_walk *walk)
{
	return !(walk->entrylen | walk->total);
}

// Synchronous hash accessors.
static inline struct crypto_tfm *crypto_shash_tfm(struct crypto_shash *tfm) { return &tfm->base; }
static inline struct crypto_shash *__crypto_shash_cast(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_shash, base);
}
static inline struct shash_alg *__crypto_shash_alg(struct crypto_alg *alg)
{
	return container_of(alg, struct shash_alg, base);
}
static inline struct shash_alg *crypto_shash_alg(struct crypto_shash *tfm)
{
	return __crypto_shash_alg(tfm->base.crt_alg);
}
static inline void crypto_free_shash(struct crypto_shash *tfm) { crypto_destroy_tfm(tfm, crypto_shash_tfm(tfm)); }
static inline void *crypto_shash_ctx(struct crypto_shash *tfm) { return crypto_tfm_ctx(&tfm->base); }
static inline void *crypto_shash_ctx_aligned(struct crypto_shash *tfm) { return crypto_tfm_ctx_aligned(&tfm->base); }
static inline unsigned int crypto_shash_alignmask(struct crypto_shash *tfm)
{
	return crypto_tfm_alg_alignmask(&tfm->base);
}
static inline unsigned int crypto_shash_blocksize(struct crypto_shash *tfm)
{
	return crypto_tfm_alg_blocksize(&tfm->base);
}
static inline unsigned int crypto_shash_digestsize(struct crypto_shash *tfm) { return crypto_shash_alg(tfm)->digestsize; }
static inline unsigned int crypto_shash_statesize(struct crypto_shash *tfm) { return crypto_shash_alg(tfm)->statesize; }
static inline unsigned int crypto_shash_descsize(struct crypto_shash *tfm) { return tfm->descsize; }
static inline u32 crypto_shash_get_flags(struct crypto_shash *tfm) { return crypto_tfm_get_flags(&tfm->base); }
static inline void crypto_shash_set_flags(struct crypto_shash *tfm, u32 flags) { crypto_tfm_set_flags(&tfm->base, flags); }
static inline void crypto_shash_clear_flags(struct crypto_shash *tfm, u32 flags)
{
	crypto_tfm_clear_flags(&tfm->base, flags);
}
static inline void *shash_desc_ctx(struct shash_op_state *desc) { return desc->__ctx; }
static inline struct shash_alg *shash_alg_instance(struct crypto_shash *tfm) { return crypto_shash_alg(tfm); }
static inline int crypto_shash_init(struct shash_op_state *desc) { return crypto_shash_alg(desc->tfm)->init(desc); }
static inline int crypto_shash_export(struct shash_op_state *desc, void *out)
{
	return crypto_shash_alg(desc->tfm)->export_state(desc, out);
}
static inline int crypto_shash_import(struct shash_op_state *desc, const void *in)
{
	return crypto_shash_alg(desc->tfm)->import_state(desc, in);
}
// An shash instance's descriptor is the head room in front of its crypto_instance.
static inline struct shash_alg *shash_instance_alg(struct crypto_instance *inst)
{
	return container_of(&inst->alg, struct shash_alg, base);
}

// Asynchronous hash accessors.
static inline struct crypto_tfm *crypto_ahash_tfm(struct crypto_ahash *tfm) { return &tfm->base; }
static inline struct crypto_ahash *__crypto_ahash_cast(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_ahash, base);
}
static inline struct hash_alg_head *__crypto_hash_alg_head(struct crypto_alg *alg)
{
	return container_of(alg, struct hash_alg_head, base);
}
static inline struct ahash_alg *__crypto_ahash_alg(struct crypto_alg *alg)
{
	return container_of(alg, struct ahash_alg, base);
}
static inline void crypto_free_ahash(struct crypto_ahash *tfm) { crypto_destroy_tfm(tfm, crypto_ahash_tfm(tfm)); }
static inline void *crypto_ahash_ctx(struct crypto_ahash *tfm) { return crypto_tfm_ctx(&tfm->base); }
static inline unsigned int crypto_ahash_alignmask(struct crypto_ahash *tfm)
{
	return crypto_tfm_alg_alignmask(&tfm->base);
}
// Both hash kinds put the digest size at the same place (hash_alg_head).
static inline unsigned int crypto_ahash_digestsize(struct crypto_ahash *tfm)
{
	return __crypto_hash_alg_head(tfm->base.crt_alg)->digestsize;
}
static inline unsigned int crypto_ahash_statesize(struct crypto_ahash *tfm)
{
	return __crypto_hash_alg_head(tfm->base.crt_alg)->statesize;
}
static inline unsigned int crypto_ahash_reqsize(struct crypto_ahash *tfm) { return tfm->reqsize; }
static inline u32 crypto_ahash_get_flags(struct crypto_ahash *tfm) { return crypto_tfm_get_flags(&tfm->base); }
static inline void crypto_ahash_set_flags(struct crypto_ahash *tfm, u32 flags) { crypto_tfm_set_flags(&tfm->base, flags); }
static inline void crypto_ahash_clear_flags(struct crypto_ahash *tfm, u32 flags)
{
	crypto_tfm_clear_flags(&tfm->base, flags);
}
static inline struct crypto_ahash *crypto_ahash_reqtfm(struct ahash_req *req)
{
	return __crypto_ahash_cast(req->base.tfm);
}
static inline void *ahash_request_ctx(struct ahash_req *req) { return req->__ctx; }
static inline void ahash_request_set_tfm(struct ahash_req *req, struct crypto_ahash *tfm)
{
	req->base.tfm = crypto_ahash_tfm(tfm);
}
static inline void ahash_request_set_callback(struct ahash_req *req, u32 flags, crypto_completion_t complete,
					      void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
static inline void ahash_request_set_crypt(struct ahash_req *req, struct sg_entry *src, u8 *result,
					   unsigned int nbytes)
{
	req->src = src;
	req->nbytes = nbytes;
	req->result = result;
}
static inline int crypto_ahash_init(struct ahash_req *req) { return crypto_ahash_reqtfm(req)->init(req); }
static inline int crypto_ahash_update(struct ahash_req *req) { return crypto_ahash_reqtfm(req)->update(req); }
static inline int crypto_ahash_export(struct ahash_req *req, void *out)
{
	return crypto_ahash_reqtfm(req)->export_state(req, out);
}
static inline int crypto_ahash_import(struct ahash_req *req, const void *in)
{
	return crypto_ahash_reqtfm(req)->import_state(req, in);
}
static inline struct ahash_alg *ahash_instance_alg(struct crypto_instance *inst)
{
	return container_of(&inst->alg, struct ahash_alg, base);
}

// The old single-call interface: a kind-8 lookup finds an shash.
static inline struct crypto_tfm *crypto_hash_tfm(struct crypto_hash *tfm) { return &tfm->base; }
static inline struct crypto_hash *crypto_alloc_hash(const char *name, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_DIGEST;
	mask = (mask & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_HASH_MASK;
	return (struct crypto_hash *)crypto_alloc_base(name, type, mask);
}
static inline void crypto_free_hash(struct crypto_hash *tfm) { crypto_free_tfm(crypto_hash_tfm(tfm)); }
static inline struct hash_tfm *crypto_hash_crt(struct crypto_hash *tfm) { return &tfm->base.crt_u.hash; }
static inline unsigned int crypto_hash_digestsize(struct crypto_hash *tfm) { return crypto_hash_crt(tfm)->digestsize; }
static inline unsigned int crypto_hash_alignmask(struct crypto_hash *tfm)
{
	return crypto_tfm_alg_alignmask(&tfm->base);
}
static inline int crypto_hash_init(struct hash_op_state *desc) { return crypto_hash_crt(desc->tfm)->init(desc); }
static inline int crypto_hash_update(struct hash_op_state *desc, struct sg_entry *sg, unsigned int nbytes)
{
	return crypto_hash_crt(desc->tfm)->update(desc, sg, nbytes);
}
static inline int crypto_hash_final(struct hash_op_state *desc, u8 *out)
{
	return crypto_hash_crt(desc->tfm)->final(desc, out);
}
static inline int crypto_hash_digest(struct hash_op_state *desc, struct sg_entry *sg, unsigned int nbytes, u8 *out)
{
	return crypto_hash_crt(desc->tfm)->digest(desc, sg, nbytes, out);
}
static inline int crypto_hash_setkey(struct crypto_hash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_hash_crt(tfm)->setkey(tfm, key, keylen);
}
