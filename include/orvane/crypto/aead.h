// include/orvane/crypto/aead.h: authenticated encryption with associated
// data (kind 3): the request interface, and the wrapper code through which
// an IV-generator template serves an AEAD that makes no IVs of its own.
#pragma once
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>

extern "C" {
// Encryption turns cryptlen bytes of src into cryptlen + authsize bytes of
// dst (the tag last); decryption takes cryptlen bytes including the tag.
struct aead_req {
	struct crypto_async_req base;
	u32 assoclen;
	u32 cryptlen;
	u8 *iv;
	struct sg_entry *assoc;
	struct sg_entry *src;
	struct sg_entry *dst;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct aead_givreq {
	u64 seq;
	u8 *giv; // receives the generated IV
	struct aead_req areq;
};

struct crypto_aead *crypto_alloc_aead(const char *name, u32 type, u32 mask);
int crypto_grab_aead(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask);
int crypto_aead_setauthsize(struct crypto_aead *tfm, unsigned int authsize);
int crypto_aead_decrypt(struct aead_req *req);
struct crypto_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct crypto_attr **tb, u32 type, u32 mask);
void aead_geniv_free(struct crypto_instance *inst);
int aead_geniv_init(struct crypto_tfm *tfm);
void aead_geniv_exit(struct crypto_tfm *tfm);
}

static inline struct crypto_tfm *crypto_aead_tfm(struct crypto_aead *tfm) { return &tfm->base; }
static inline struct crypto_aead *__crypto_aead_cast(struct crypto_tfm *tfm) { return (struct crypto_aead *)tfm; }
static inline void crypto_free_aead(struct crypto_aead *tfm) { crypto_free_tfm(crypto_aead_tfm(tfm)); }
static inline struct aead_tfm *crypto_aead_crt(struct crypto_aead *tfm) { return &tfm->base.crt_u.aead; }
static inline struct aead_alg *crypto_aead_alg(struct crypto_aead *tfm) { return &tfm->base.crt_alg->alg_u.aead; }
static inline unsigned int crypto_aead_ivsize(struct crypto_aead *tfm) { return crypto_aead_crt(tfm)->ivsize; }
static inline unsigned int crypto_aead_authsize(struct crypto_aead *tfm) { return crypto_aead_crt(tfm)->authsize; }
static inline unsigned int crypto_aead_reqsize(struct crypto_aead *tfm) { return crypto_aead_crt(tfm)->reqsize; }
static inline unsigned int crypto_aead_blocksize(struct crypto_aead *tfm) { return crypto_tfm_alg_blocksize(&tfm->base); }
static inline unsigned int crypto_aead_alignmask(struct crypto_aead *tfm) { return crypto_tfm_alg_alignmask(&tfm->base); }
static inline u32 crypto_aead_get_flags(struct crypto_aead *tfm) { return crypto_tfm_get_flags(&tfm->base); }
static inline void crypto_aead_set_flags(struct crypto_aead *tfm, u32 flags) { crypto_tfm_set_flags(&tfm->base, flags); }
static inline void crypto_aead_clear_flags(struct crypto_aead *tfm, u32 flags)
{
	crypto_tfm_clear_flags(&tfm->base, flags);
}
static inline void *crypto_aead_ctx(struct crypto_aead *tfm) { return crypto_tfm_ctx(&tfm->base); }
static inline int crypto_aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	struct aead_tfm *crt = crypto_aead_crt(tfm);
	return crt->setkey(crt->base, key, keylen);
}
static inline struct crypto_aead *crypto_aead_reqtfm(struct aead_req *req) { return __crypto_aead_cast(req->base.tfm); }
static inline int crypto_aead_encrypt(struct aead_req *req)
{
	return crypto_aead_crt(crypto_aead_reqtfm(req))->encrypt(req);
}
static inline void *aead_request_ctx(struct aead_req *req) { return req->__ctx; }
// Plain requests go to the base transform (a wrapper's child).
static inline void aead_request_set_tfm(struct aead_req *req, struct crypto_aead *tfm)
{
	req->base.tfm = crypto_aead_tfm(crypto_aead_crt(tfm)->base);
}
static inline void aead_request_set_callback(struct aead_req *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
static inline void aead_request_set_crypt(struct aead_req *req, struct sg_entry *src, struct sg_entry *dst,
					  unsigned int cryptlen, u8 *iv)
{
	req->src = src;
	req->dst = dst;
	req->cryptlen = cryptlen;
	req->iv = iv;
}
static inline void aead_request_set_assoc(struct aead_req *req, struct sg_entry *assoc, unsigned int assoclen)
{
	req->assoc = assoc;
	req->assoclen = assoclen;
}

// IV-generating requests are bound to the wrapper itself.
static inline struct crypto_aead *aead_givcrypt_reqtfm(struct aead_givreq *req) { return crypto_aead_reqtfm(&req->areq); }
static inline void aead_givcrypt_set_tfm(struct aead_givreq *req, struct crypto_aead *tfm)
{
	req->areq.base.tfm = crypto_aead_tfm(tfm);
}
static inline void aead_givcrypt_set_callback(struct aead_givreq *req, u32 flags, crypto_completion_t complete,
					      void *data)
{
	aead_request_set_callback(&req->areq, flags, complete, data);
}
static inline void aead_givcrypt_set_crypt(struct aead_givreq *req, struct sg_entry *src, struct sg_entry *dst,
					   unsigned int nbytes, u8 *iv)
{
	aead_request_set_crypt(&req->areq, src, dst, nbytes, iv);
}
static inline void aead_givcrypt_set_assoc(struct aead_givreq *req, struct sg_entry *assoc, unsigned int assoclen)
{
	aead_request_set_assoc(&req->areq, assoc, assoclen);
}
static inline void aead_givcrypt_set_giv(struct aead_givreq *req, u8 *giv, u64 seq)
{
	req->giv = giv;
	req->seq = seq;
}
static inline int crypto_aead_givencrypt(struct aead_givreq *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givencrypt(req);
}
static inline int crypto_aead_givdecrypt(struct aead_givreq *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givdecrypt(req);
}

static inline struct crypto_aead *aead_geniv_base(struct crypto_aead *geniv) { return crypto_aead_crt(geniv)->base; }
static inline struct crypto_alg *crypto_aead_spawn_alg(struct crypto_spawn *spawn) { return spawn->alg; }
static inline void crypto_drop_aead(struct crypto_spawn *spawn) { crypto_drop_spawn(spawn); }
static inline struct crypto_aead *crypto_spawn_aead(struct crypto_spawn *spawn)
{
	return __crypto_aead_cast(crypto_spawn_tfm(spawn, CRYPTO_KIND_AEAD, CRYPTO_KIND_MASK));
}
