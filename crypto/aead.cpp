// crypto/aead.cpp: authenticated encryption. An AEAD either makes its
// own IVs (crypto_aead_type) or is wrapped, on first lookup, by the
// generator template it names (crypto_nivaead_type).
#include <orvane/crypto/aead.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/mm.h>
#include <orvane/module.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include "kinds_internal.h"
#include "internal.h"

// The algorithm checks the key length itself.
static int aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_aead_alignmask(tfm);
	struct aead_alg *aead = crypto_aead_alg(tfm);
	if ((unsigned long)key & alignmask)
		return crypto_setkey_bounced(tfm, aead->setkey, key, keylen, alignmask, keylen + alignmask, GFP_ATOMIC);
	return aead->setkey(tfm, key, keylen);
}

extern "C" int crypto_aead_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	struct aead_tfm *crt = crypto_aead_crt(tfm);
	struct aead_alg *alg = crypto_aead_alg(tfm);
	if (authsize > alg->maxauthsize)
		return -EINVAL;
	if (alg->setauthsize) {
		int err = alg->setauthsize(crt->base, authsize);
		if (err)
			return err;
	}
	crypto_aead_crt(crt->base)->authsize = authsize;
	crt->authsize = authsize;
	return 0;
}
EXPORT_SYMBOL_GPL(crypto_aead_setauthsize);

// Input to decryption ends with the tag; anything shorter cannot hold one,
// and an algorithm would reach before its buffer working out the text length.
extern "C" int crypto_aead_decrypt(struct aead_req *req)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);
	if (req->cryptlen < crypto_aead_authsize(tfm))
		return -EINVAL;
	return crypto_aead_crt(tfm)->decrypt(req);
}
EXPORT_SYMBOL_GPL(crypto_aead_decrypt);

static int no_givcrypt(struct aead_givreq *req) { return -ENOSYS; }

static unsigned int crypto_aead_ctxsize(struct crypto_alg *alg, u32 type, u32 mask) { return alg->alg_ctx_size; }

static int crypto_init_aead_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	struct aead_alg *alg = &tfm->crt_alg->alg_u.aead;
	struct aead_tfm *crt = &tfm->crt_u.aead;

	if (max(alg->maxauthsize, alg->ivsize) > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = tfm->crt_alg->alg_flags & CRYPTO_FLAG_DEFAULT_GENIV ? alg->setkey : aead_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->givencrypt = alg->givencrypt ? alg->givencrypt : no_givcrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givcrypt;
	crt->base = __crypto_aead_cast(tfm);
	crt->ivsize = alg->ivsize;
	crt->authsize = alg->maxauthsize;
	return 0;
}

static void aead_show_common(struct seq_file *m, struct crypto_alg *alg, const char *kind, const char *geniv)
{
	struct aead_alg *aead = &alg->alg_u.aead;
	seq_printf(m, "type         : %s\n", kind);
	seq_printf(m, "async        : %s\n", alg->alg_flags & CRYPTO_FLAG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
	seq_printf(m, "ivsize       : %u\n", aead->ivsize);
	seq_printf(m, "maxauthsize  : %u\n", aead->maxauthsize);
	seq_printf(m, "geniv        : %s\n", geniv);
}

static void crypto_aead_show(struct seq_file *m, struct crypto_alg *alg)
{
	const char *geniv = alg->alg_u.aead.geniv;
	aead_show_common(m, alg, "aead", geniv ? geniv : "<built-in>");
}

extern "C" constinit const struct crypto_type crypto_aead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.init = crypto_init_aead_ops,
	.show = crypto_aead_show,
};
EXPORT_SYMBOL_GPL(crypto_aead_type);

// Without an IV there is nothing to generate: plain encryption serves.
static int aead_null_givencrypt(struct aead_givreq *req) { return crypto_aead_encrypt(&req->areq); }
static int aead_null_givdecrypt(struct aead_givreq *req) { return crypto_aead_decrypt(&req->areq); }

static int crypto_init_nivaead_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	struct aead_alg *alg = &tfm->crt_alg->alg_u.aead;
	struct aead_tfm *crt = &tfm->crt_u.aead;

	if (max(alg->maxauthsize, alg->ivsize) > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = aead_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	if (!alg->ivsize) {
		crt->givencrypt = aead_null_givencrypt;
		crt->givdecrypt = aead_null_givdecrypt;
	}
	crt->base = __crypto_aead_cast(tfm);
	crt->ivsize = alg->ivsize;
	crt->authsize = alg->maxauthsize;
	return 0;
}

static void crypto_nivaead_show(struct seq_file *m, struct crypto_alg *alg)
{
	aead_show_common(m, alg, "nivaead", alg->alg_u.aead.geniv);
}

extern "C" constinit const struct crypto_type crypto_nivaead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.init = crypto_init_nivaead_ops,
	.show = crypto_nivaead_show,
};
EXPORT_SYMBOL_GPL(crypto_nivaead_type);

static int crypto_nivaead_default(struct crypto_alg *alg, u32 type, u32 mask)
{
	return crypto_build_default_wrapper(alg, CRYPTO_KIND_AEAD | CRYPTO_FLAG_DEFAULT_GENIV,
					    CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV, type, mask,
					    alg->alg_u.aead.geniv);
}

static struct crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if (alg->alg_frontend == &crypto_aead_type)
		return alg;
	if (!alg->alg_u.aead.ivsize)
		return alg;

	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_FLAG_TESTED, mask & ~CRYPTO_FLAG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if (alg->alg_frontend == &crypto_aead_type) {
		if ((alg->alg_flags ^ type ^ ~mask) & CRYPTO_FLAG_TESTED) {
			crypto_mod_put(alg);
			alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
		}
		return alg;
	}
	BUG_ON(!alg->alg_u.aead.ivsize);
	return (struct crypto_alg *)ERR_PTR(crypto_nivaead_default(alg, type, mask));
}

static u32 crypto_aead_lookup_type(u32 type)
{
	return (type & ~(CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV)) | CRYPTO_KIND_AEAD;
}
static u32 crypto_aead_lookup_mask(u32 mask)
{
	return (mask & ~(CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV)) | CRYPTO_KIND_MASK;
}

extern "C" struct crypto_aead *crypto_alloc_aead(const char *name, u32 type, u32 mask)
{
	struct crypto_tfm *tfm = crypto_alloc_kind(name, crypto_aead_lookup_type(type), crypto_aead_lookup_mask(mask),
						   crypto_lookup_aead);
	return (struct crypto_aead *)tfm;
}
EXPORT_SYMBOL_GPL(crypto_alloc_aead);

extern "C" int crypto_grab_aead(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = crypto_aead_lookup_type(type);
	mask = crypto_aead_lookup_mask(mask);
	return crypto_grab_looked_up(spawn, name, type, mask, crypto_lookup_aead);
}
EXPORT_SYMBOL_GPL(crypto_grab_aead);

// The wrapped AEAD of a generator: never a default wrapper itself.
static int crypto_grab_nivaead(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = crypto_aead_lookup_type(type);
	mask = (mask & ~CRYPTO_FLAG_DEFAULT_GENIV) | CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV;
	return crypto_grab_looked_up(spawn, name, type, mask, crypto_alg_mod_lookup);
}

extern "C" struct crypto_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct crypto_attr **tb, u32 type,
						    u32 mask)
{
	struct crypto_attr_type *algt;
	struct crypto_instance *inst;
	struct crypto_alg *alg;

	inst = crypto_geniv_inst_alloc(tb, CRYPTO_KIND_AEAD, crypto_grab_nivaead, type, mask, &algt);
	if (IS_ERR(inst))
		return inst;
	alg = crypto_aead_spawn_alg((struct crypto_spawn *)crypto_instance_ctx(inst));
	// A default request must be served by the generator the AEAD names.
	int err = crypto_geniv_inst_setup(inst, tmpl, alg, algt, CRYPTO_KIND_AEAD, &crypto_aead_type,
					  alg->alg_u.aead.ivsize, alg->alg_u.aead.geniv, -EINVAL);
	if (err) {
		crypto_geniv_inst_free(inst);
		return (struct crypto_instance *)ERR_PTR(err);
	}
	inst->alg.alg_u.aead.ivsize = alg->alg_u.aead.ivsize;
	inst->alg.alg_u.aead.maxauthsize = alg->alg_u.aead.maxauthsize;
	inst->alg.alg_u.aead.geniv = alg->alg_u.aead.geniv;
	inst->alg.alg_u.aead.setkey = alg->alg_u.aead.setkey;
	inst->alg.alg_u.aead.setauthsize = alg->alg_u.aead.setauthsize;
	inst->alg.alg_u.aead.encrypt = alg->alg_u.aead.encrypt;
	inst->alg.alg_u.aead.decrypt = alg->alg_u.aead.decrypt;
	return inst;
}
EXPORT_SYMBOL_GPL(aead_geniv_alloc);

extern "C" void aead_geniv_free(struct crypto_instance *inst) { crypto_geniv_inst_free(inst); }
EXPORT_SYMBOL_GPL(aead_geniv_free);

extern "C" int aead_geniv_init(struct crypto_tfm *tfm)
{
	struct crypto_instance *inst = crypto_tfm_alg_instance(tfm);
	struct crypto_aead *aead = crypto_spawn_aead((struct crypto_spawn *)crypto_instance_ctx(inst));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	tfm->crt_u.aead.base = aead;
	tfm->crt_u.aead.reqsize += crypto_aead_reqsize(aead);
	return 0;
}
EXPORT_SYMBOL_GPL(aead_geniv_init);

extern "C" void aead_geniv_exit(struct crypto_tfm *tfm) { crypto_free_aead(tfm->crt_u.aead.base); }
EXPORT_SYMBOL_GPL(aead_geniv_exit);
