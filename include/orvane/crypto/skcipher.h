// include/orvane/crypto/skcipher.h: block ciphers over scatterlists. The
// synchronous kind (blkcipher, 4) with its block walk, the request-based
// kind (ablkcipher, 5) that every block cipher serves, and the IV-generating
// form (givcipher, 6) with the wrapper code the IV generators build on.
#pragma once
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>

extern "C" {
struct page;

// blkcipher_call, ablkcipher_req and givcipher_req are in <orvane/crypto.h>.

#define BLKCIPHER_WALK_PHYS 1 // report pages instead of addresses
#define BLKCIPHER_WALK_SLOW 2 // the step is one block in the bounce buffer
#define BLKCIPHER_WALK_COPY 4 // the step's source went through the copy page
#define BLKCIPHER_WALK_DIFF 8 // source and destination mapped separately

// One side of a walk step: a page and offset, or a mapped address.
union blkcipher_walk_side {
	struct {
		struct page *page;
		unsigned long offset;
	} phys;
	struct {
		u8 *page;
		u8 *addr;
	} virt;
};

struct blkcipher_walk {
	union blkcipher_walk_side src;
	union blkcipher_walk_side dst;
	struct scatterwalk_pos in;
	u32 nbytes; // bytes of the current step
	struct scatterwalk_pos out;
	u32 total; // bytes left
	void *page;   // copy page, allocated on first need
	u8 *buffer;   // bounce buffer
	u8 *iv;
	u32 flags;
	u32 blocksize; // step granularity
};

// The generator chosen for ciphers whose IV size equals their block size.
extern const char *skcipher_default_geniv;

int blkcipher_walk_virt(struct blkcipher_call *desc, struct blkcipher_walk *walk);
int blkcipher_walk_phys(struct blkcipher_call *desc, struct blkcipher_walk *walk);
int blkcipher_walk_virt_block(struct blkcipher_call *desc, struct blkcipher_walk *walk, unsigned int blocksize);
int blkcipher_walk_done(struct blkcipher_call *desc, struct blkcipher_walk *walk, int err);

const char *crypto_default_geniv(const struct crypto_alg *alg);
struct crypto_ablkcipher *crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask);
int crypto_grab_skcipher(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask);
struct crypto_instance *skcipher_geniv_alloc(struct crypto_template *tmpl, struct crypto_attr **tb, u32 type,
					     u32 mask);
void skcipher_geniv_free(struct crypto_instance *inst);
int skcipher_geniv_init(struct crypto_tfm *tfm);
void skcipher_geniv_exit(struct crypto_tfm *tfm);
}

static inline void blkcipher_walk_init(struct blkcipher_walk *walk, struct sg_entry *dst, struct sg_entry *src,
				       unsigned int nbytes)
{
	walk->in.sg = src;
	walk->out.sg = dst;
	walk->total = nbytes;
}

// The kind bits and mask a block-cipher lookup uses.
static inline u32 crypto_skcipher_type(u32 type)
{
	type &= ~(CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV);
	return type | CRYPTO_KIND_BLKCIPHER;
}
static inline u32 crypto_skcipher_mask(u32 mask)
{
	mask &= ~(CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV);
	return mask | CRYPTO_KIND_BLKCIPHER_MASK;
}
// ASYNC added to a mask when the requester demands a synchronous algorithm.
static inline u32 crypto_requires_sync(u32 type, u32 mask)
{
	return (type ^ CRYPTO_FLAG_ASYNC) & mask & CRYPTO_FLAG_ASYNC;
}

// Synchronous block cipher.
static inline struct crypto_tfm *crypto_blkcipher_tfm(struct crypto_blkcipher *tfm) { return &tfm->base; }
static inline struct crypto_blkcipher *__crypto_blkcipher_cast(struct crypto_tfm *tfm)
{
	return (struct crypto_blkcipher *)tfm;
}
static inline struct crypto_blkcipher *crypto_alloc_blkcipher(const char *name, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_BLKCIPHER;
	mask |= CRYPTO_KIND_MASK;
	return (struct crypto_blkcipher *)crypto_alloc_base(name, type, mask);
}
static inline void crypto_free_blkcipher(struct crypto_blkcipher *tfm) { crypto_free_tfm(crypto_blkcipher_tfm(tfm)); }
static inline struct blkcipher_tfm *crypto_blkcipher_crt(struct crypto_blkcipher *tfm)
{
	return &tfm->base.crt_u.blkcipher;
}
static inline struct blkcipher_alg *crypto_blkcipher_alg(struct crypto_blkcipher *tfm)
{
	return &tfm->base.crt_alg->alg_u.blkcipher;
}
static inline unsigned int crypto_blkcipher_ivsize(struct crypto_blkcipher *tfm)
{
	return crypto_blkcipher_alg(tfm)->ivsize;
}
static inline unsigned int crypto_blkcipher_blocksize(struct crypto_blkcipher *tfm)
{
	return crypto_tfm_alg_blocksize(&tfm->base);
}
static inline unsigned int crypto_blkcipher_alignmask(struct crypto_blkcipher *tfm)
{
	return crypto_tfm_alg_alignmask(&tfm->base);
}
static inline u32 crypto_blkcipher_get_flags(struct crypto_blkcipher *tfm) { return crypto_tfm_get_flags(&tfm->base); }
static inline void crypto_blkcipher_set_flags(struct crypto_blkcipher *tfm, u32 flags)
{
	crypto_tfm_set_flags(&tfm->base, flags);
}
static inline void crypto_blkcipher_clear_flags(struct crypto_blkcipher *tfm, u32 flags)
{
	crypto_tfm_clear_flags(&tfm->base, flags);
}
static inline void *crypto_blkcipher_ctx(struct crypto_blkcipher *tfm) { return crypto_tfm_ctx(&tfm->base); }
static inline int crypto_blkcipher_setkey(struct crypto_blkcipher *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_blkcipher_crt(tfm)->setkey(crypto_blkcipher_tfm(tfm), key, keylen);
}
// The transform's own IV serves calls whose descriptor does not bring one.
static inline int crypto_blkcipher_encrypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src,
					   unsigned int nbytes)
{
	desc->info = crypto_blkcipher_crt(desc->tfm)->iv;
	return crypto_blkcipher_crt(desc->tfm)->encrypt(desc, dst, src, nbytes);
}
static inline int crypto_blkcipher_encrypt_iv(struct blkcipher_call *desc, struct sg_entry *dst,
					      struct sg_entry *src, unsigned int nbytes)
{
	return crypto_blkcipher_crt(desc->tfm)->encrypt(desc, dst, src, nbytes);
}
static inline int crypto_blkcipher_decrypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src,
					   unsigned int nbytes)
{
	desc->info = crypto_blkcipher_crt(desc->tfm)->iv;
	return crypto_blkcipher_crt(desc->tfm)->decrypt(desc, dst, src, nbytes);
}
static inline int crypto_blkcipher_decrypt_iv(struct blkcipher_call *desc, struct sg_entry *dst,
					      struct sg_entry *src, unsigned int nbytes)
{
	return crypto_blkcipher_crt(desc->tfm)->decrypt(desc, dst, src, nbytes);
}
static inline void crypto_blkcipher_set_iv(struct crypto_blkcipher *tfm, const u8 *src, unsigned int len)
{
	__builtin_memcpy(crypto_blkcipher_crt(tfm)->iv, src, len);
}
static inline void crypto_blkcipher_get_iv(struct crypto_blkcipher *tfm, u8 *dst, unsigned int len)
{
	__builtin_memcpy(dst, crypto_blkcipher_crt(tfm)->iv, len);
}

// Asynchronous block cipher. Plain requests are bound to the base transform
// (a wrapper's child); IV-generating requests to the wrapper itself.
static inline struct crypto_tfm *crypto_ablkcipher_tfm(struct crypto_ablkcipher *tfm) { return &tfm->base; }
static inline struct crypto_ablkcipher *__crypto_ablkcipher_cast(struct crypto_tfm *tfm)
{
	return (struct crypto_ablkcipher *)tfm;
}
static inline void crypto_free_ablkcipher(struct crypto_ablkcipher *tfm) { crypto_free_tfm(crypto_ablkcipher_tfm(tfm)); }
static inline struct ablkcipher_tfm *crypto_ablkcipher_crt(struct crypto_ablkcipher *tfm)
{
	return &tfm->base.crt_u.ablkcipher;
}
static inline struct ablkcipher_alg *crypto_ablkcipher_alg(struct crypto_ablkcipher *tfm)
{
	return &tfm->base.crt_alg->alg_u.ablkcipher;
}
static inline unsigned int crypto_ablkcipher_ivsize(struct crypto_ablkcipher *tfm)
{
	return crypto_ablkcipher_crt(tfm)->ivsize;
}
static inline unsigned int crypto_ablkcipher_blocksize(struct crypto_ablkcipher *tfm)
{
	return crypto_tfm_alg_blocksize(&tfm->base);
}
static inline unsigned int crypto_ablkcipher_alignmask(struct crypto_ablkcipher *tfm)
{
	return crypto_tfm_alg_alignmask(&tfm->base);
}
static inline unsigned int crypto_ablkcipher_reqsize(struct crypto_ablkcipher *tfm)
{
	return crypto_ablkcipher_crt(tfm)->reqsize;
}
static inline u32 crypto_ablkcipher_get_flags(struct crypto_ablkcipher *tfm) { return crypto_tfm_get_flags(&tfm->base); }
static inline void crypto_ablkcipher_set_flags(struct crypto_ablkcipher *tfm, u32 flags)
{
	crypto_tfm_set_flags(&tfm->base, flags);
}
static inline void crypto_ablkcipher_clear_flags(struct crypto_ablkcipher *tfm, u32 flags)
{
	crypto_tfm_clear_flags(&tfm->base, flags);
}
static inline void *crypto_ablkcipher_ctx(struct crypto_ablkcipher *tfm) { return crypto_tfm_ctx(&tfm->base); }
static inline int crypto_ablkcipher_setkey(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct ablkcipher_tfm *crt = crypto_ablkcipher_crt(tfm);
	return crt->setkey(crt->base, key, keylen);
}
static inline struct crypto_ablkcipher *crypto_ablkcipher_reqtfm(struct ablkcipher_req *req)
{
	return __crypto_ablkcipher_cast(req->base.tfm);
}
static inline int crypto_ablkcipher_encrypt(struct ablkcipher_req *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->encrypt(req);
}
static inline int crypto_ablkcipher_decrypt(struct ablkcipher_req *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->decrypt(req);
}
static inline void *ablkcipher_request_ctx(struct ablkcipher_req *req) { return req->__ctx; }
static inline void ablkcipher_request_set_tfm(struct ablkcipher_req *req, struct crypto_ablkcipher *tfm)
{
	req->base.tfm = crypto_ablkcipher_tfm(crypto_ablkcipher_crt(tfm)->base);
}
static inline void ablkcipher_request_set_callback(struct ablkcipher_req *req, u32 flags,
						   crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
static inline void ablkcipher_request_set_crypt(struct ablkcipher_req *req, struct sg_entry *src,
						struct sg_entry *dst, unsigned int nbytes, void *iv)
{
	req->src = src;
	req->dst = dst;
	req->nbytes = nbytes;
	req->info = iv;
}

// IV-generating requests.
static inline struct crypto_ablkcipher *skcipher_givcrypt_reqtfm(struct givcipher_req *req)
{
	return crypto_ablkcipher_reqtfm(&req->creq);
}
static inline void skcipher_givcrypt_set_tfm(struct givcipher_req *req, struct crypto_ablkcipher *tfm)
{
	req->creq.base.tfm = crypto_ablkcipher_tfm(tfm);
}
static inline void skcipher_givcrypt_set_callback(struct givcipher_req *req, u32 flags,
						  crypto_completion_t complete, void *data)
{
	ablkcipher_request_set_callback(&req->creq, flags, complete, data);
}
static inline void skcipher_givcrypt_set_crypt(struct givcipher_req *req, struct sg_entry *src,
					       struct sg_entry *dst, unsigned int nbytes, void *iv)
{
	ablkcipher_request_set_crypt(&req->creq, src, dst, nbytes, iv);
}
static inline void skcipher_givcrypt_set_giv(struct givcipher_req *req, u8 *giv, u64 seq)
{
	req->giv = giv;
	req->seq = seq;
}
static inline int crypto_skcipher_givencrypt(struct givcipher_req *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givencrypt(req);
}
static inline int crypto_skcipher_givdecrypt(struct givcipher_req *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givdecrypt(req);
}

// The wrapper's child (an IV generator's wrapped cipher).
static inline struct crypto_ablkcipher *skcipher_geniv_cipher(struct crypto_ablkcipher *geniv)
{
	return crypto_ablkcipher_crt(geniv)->base;
}
static inline struct crypto_alg *crypto_skcipher_spawn_alg(struct crypto_spawn *spawn) { return spawn->alg; }
static inline void crypto_drop_skcipher(struct crypto_spawn *spawn) { crypto_drop_spawn(spawn); }
static inline struct crypto_ablkcipher *crypto_spawn_skcipher(struct crypto_spawn *spawn)
{
	return __crypto_ablkcipher_cast(crypto_spawn_tfm(spawn, CRYPTO_KIND_BLKCIPHER, CRYPTO_KIND_BLKCIPHER_MASK));
}
