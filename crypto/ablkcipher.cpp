// crypto/ablkcipher.cpp: the request-based block cipher kinds. Every block
// cipher is used through ablkcipher requests; a cipher with an IV that is
// asked for by a plain lookup gets its default IV-generator wrapper built
// here on demand, and the generator templates share the wrapper code.
#include <orvane/crypto/skcipher.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include "kinds_internal.h"
#include "internal.h"

extern "C" {
const char *skcipher_default_geniv;
}
EXPORT_SYMBOL_GPL(skcipher_default_geniv);

static int ablkcipher_setkey(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct ablkcipher_alg *cipher = crypto_ablkcipher_alg(tfm);
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		crypto_ablkcipher_set_flags(tfm, CRYPTO_RES_BAD_KEY_LEN);
		return -EINVAL;
	}
	unsigned long alignmask = crypto_ablkcipher_alignmask(tfm);
	if ((unsigned long)key & alignmask)
		return crypto_setkey_bounced(tfm, cipher->setkey, key, keylen, alignmask, keylen + alignmask, GFP_ATOMIC);
	return cipher->setkey(tfm, key, keylen);
}

static unsigned int crypto_ablkcipher_ctxsize(struct crypto_alg *alg, u32 type, u32 mask) { return alg->alg_ctx_size; }

static int crypto_init_ablkcipher_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	struct ablkcipher_alg *alg = &tfm->crt_alg->alg_u.ablkcipher;
	struct ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;

	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = ablkcipher_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	if (!alg->ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

static void ablkcipher_show_common(struct seq_file *m, struct crypto_alg *alg, const char *kind,
				   const char *nogeniv)
{
	struct ablkcipher_alg *cipher = &alg->alg_u.ablkcipher;
	seq_printf(m, "type         : %s\n", kind);
	seq_printf(m, "async        : %s\n", alg->alg_flags & CRYPTO_FLAG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
	seq_printf(m, "min keysize  : %u\n", cipher->min_keysize);
	seq_printf(m, "max keysize  : %u\n", cipher->max_keysize);
	seq_printf(m, "ivsize       : %u\n", cipher->ivsize);
	seq_printf(m, "geniv        : %s\n", cipher->geniv ? cipher->geniv : nogeniv);
}

static void crypto_ablkcipher_show(struct seq_file *m, struct crypto_alg *alg)
{
	ablkcipher_show_common(m, alg, "ablkcipher", "<default>");
}

extern "C" constinit const struct crypto_type crypto_ablkcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.init = crypto_init_ablkcipher_ops,
	.show = crypto_ablkcipher_show,
};
EXPORT_SYMBOL_GPL(crypto_ablkcipher_type);

static int no_givdecrypt(struct givcipher_req *req) { return -ENOSYS; }

static int crypto_init_givcipher_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	struct ablkcipher_alg *alg = &tfm->crt_alg->alg_u.ablkcipher;
	struct ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;

	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	// A default wrapper leaves the key checks to the cipher it wraps.
	crt->setkey = tfm->crt_alg->alg_flags & CRYPTO_FLAG_DEFAULT_GENIV ? alg->setkey : ablkcipher_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->givencrypt = alg->givencrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givdecrypt;
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

static void crypto_givcipher_show(struct seq_file *m, struct crypto_alg *alg)
{
	ablkcipher_show_common(m, alg, "givcipher", "<built-in>");
}

extern "C" constinit const struct crypto_type crypto_givcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.init = crypto_init_givcipher_ops,
	.show = crypto_givcipher_show,
};
EXPORT_SYMBOL_GPL(crypto_givcipher_type);

static unsigned int skcipher_alg_ivsize(const struct crypto_alg *alg)
{
	if ((alg->alg_flags & CRYPTO_KIND_MASK) == CRYPTO_KIND_BLKCIPHER)
		return alg->alg_u.blkcipher.ivsize;
	return alg->alg_u.ablkcipher.ivsize;
}

static const char *skcipher_alg_geniv(const struct crypto_alg *alg)
{
	if ((alg->alg_flags & CRYPTO_KIND_MASK) == CRYPTO_KIND_BLKCIPHER)
		return alg->alg_u.blkcipher.geniv;
	return alg->alg_u.ablkcipher.geniv;
}

extern "C" const char *crypto_default_geniv(const struct crypto_alg *alg)
{
	if (skcipher_alg_ivsize(alg) != alg->alg_block_size)
		return "chainiv";
	return alg->alg_flags & CRYPTO_FLAG_ASYNC ? "eseqiv" : skcipher_default_geniv;
}
EXPORT_SYMBOL_GPL(crypto_default_geniv);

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

static void crypto_geniv_attrs_init(struct crypto_geniv_attrs *a, u32 type, u32 mask, const char *name)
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

extern "C" int crypto_build_default_wrapper(struct crypto_alg *alg, u32 larval_type, u32 larval_mask, u32 type,
					   u32 mask, const char *geniv)
{
	struct crypto_geniv_attrs attrs;
	struct crypto_template *tmpl;
	struct crypto_instance *inst;
	struct crypto_alg *larval;
	int err;

	larval = crypto_larval_lookup(alg->alg_driver_name, larval_type, larval_mask);
	err = PTR_ERR(larval);
	if (IS_ERR(larval))
		goto out;
	err = -EAGAIN;
	if (!crypto_is_larval(larval))
		goto drop_larval; // somebody else finished meanwhile

	crypto_geniv_attrs_init(&attrs, type | CRYPTO_FLAG_DEFAULT_GENIV, mask | CRYPTO_FLAG_DEFAULT_GENIV,
				alg->alg_driver_name);
	err = -ENOENT;
	tmpl = geniv ? crypto_lookup_template(geniv) : nullptr;
	if (!tmpl)
		goto kill_larval;

	inst = tmpl->alloc(attrs.tb);
	err = PTR_ERR(inst);
	if (IS_ERR(inst))
		goto put_tmpl;
	err = crypto_register_instance(tmpl, inst);
	if (err) {
		tmpl->free(inst);
		goto put_tmpl;
	}
	err = -EAGAIN;

put_tmpl:
	module_put(tmpl->module);
kill_larval:
	crypto_larval_kill(larval);
drop_larval:
	crypto_mod_put(larval);
out:
	crypto_mod_put(alg);
	return err;
}

static int crypto_givcipher_default(struct crypto_alg *alg, u32 type, u32 mask)
{
	const char *geniv = skcipher_alg_geniv(alg);
	if (!geniv)
		geniv = crypto_default_geniv(alg);
	return crypto_build_default_wrapper(alg, (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_GIVCIPHER,
					    mask | CRYPTO_KIND_MASK, type, mask, geniv);
}

// A plain cipher with an IV is never handed out: its wrapper is.
static struct crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if ((alg->alg_flags & CRYPTO_KIND_MASK) == CRYPTO_KIND_GIVCIPHER)
		return alg;
	if (!skcipher_alg_ivsize(alg))
		return alg;

	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_FLAG_TESTED, mask & ~CRYPTO_FLAG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if ((alg->alg_flags & CRYPTO_KIND_MASK) == CRYPTO_KIND_GIVCIPHER) {
		if ((alg->alg_flags ^ type ^ ~mask) & CRYPTO_FLAG_TESTED) {
			crypto_mod_put(alg);
			alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
		}
		return alg;
	}
	BUG_ON(!skcipher_alg_ivsize(alg));
	return (struct crypto_alg *)ERR_PTR(crypto_givcipher_default(alg, type, mask));
}

extern "C" struct crypto_tfm *crypto_alloc_kind(const char *name, u32 type, u32 mask,
					       struct crypto_alg *(*lookup)(const char *name, u32 type, u32 mask))
{
	int err;
	for (;;) {
		struct crypto_alg *alg = lookup(name, type, mask);
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			struct crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return tfm;
			crypto_mod_put(alg);
			err = PTR_ERR(tfm);
		}
		if (err != -EAGAIN)
			break;
		if (crypto_signal_pending()) {
			err = -EINTR;
			break;
		}
	}
	return (struct crypto_tfm *)ERR_PTR(err);
}

extern "C" int crypto_grab_looked_up(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask,
				     struct crypto_alg *(*lookup)(const char *name, u32 type, u32 mask))
{
	struct crypto_alg *alg = lookup(name, type, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	crypto_mod_put(alg);
	return err;
}

extern "C" struct crypto_ablkcipher *crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask)
{
	struct crypto_tfm *tfm =
		crypto_alloc_kind(name, crypto_skcipher_type(type), crypto_skcipher_mask(mask), crypto_lookup_skcipher);
	return (struct crypto_ablkcipher *)tfm;
}
EXPORT_SYMBOL_GPL(crypto_alloc_ablkcipher);

extern "C" int crypto_grab_skcipher(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask);
	return crypto_grab_looked_up(spawn, name, type, mask, crypto_lookup_skcipher);
}
EXPORT_SYMBOL_GPL(crypto_grab_skcipher);

// The wrapped cipher of a generator: never a default wrapper itself.
static int crypto_grab_nivcipher(struct crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask) | CRYPTO_FLAG_DEFAULT_GENIV;
	return crypto_grab_looked_up(spawn, name, type, mask, crypto_alg_mod_lookup);
}

extern "C" struct crypto_instance *crypto_geniv_inst_alloc(struct crypto_attr **tb, u32 kind,
							   int (*grab)(struct crypto_spawn *spawn, const char *name,
								       u32 type, u32 mask),
							   u32 type, u32 mask, struct crypto_attr_type **algtp)
{
	struct crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return ERR_CAST<struct crypto_instance>(algt);
	if ((algt->type ^ (kind | CRYPTO_FLAG_DEFAULT_GENIV)) & algt->mask)
		return (struct crypto_instance *)ERR_PTR(-EINVAL);
	const char *name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(name))
		return ERR_CAST<struct crypto_instance>(name);

	struct crypto_instance *inst =
		(struct crypto_instance *)kzalloc(sizeof(*inst) + sizeof(struct crypto_spawn), GFP_KERNEL);
	if (!inst)
		return (struct crypto_instance *)ERR_PTR(-ENOMEM);
	struct crypto_spawn *spawn = (struct crypto_spawn *)crypto_instance_ctx(inst);
	spawn->inst = inst;
	int err = grab(spawn, name, type, mask | crypto_requires_sync(algt->type, algt->mask));
	if (err) {
		kfree(inst);
		return (struct crypto_instance *)ERR_PTR(err);
	}
	*algtp = algt;
	return inst;
}

extern "C" int crypto_geniv_inst_names(struct crypto_instance *inst, const struct crypto_template *tmpl,
				       const struct crypto_alg *alg, bool default_wrapper)
{
	if (default_wrapper) {
		memcpy(inst->alg.alg_name, alg->alg_name, CRYPTO_MAX_ALG_NAME);
		memcpy(inst->alg.alg_driver_name, alg->alg_driver_name, CRYPTO_MAX_ALG_NAME);
		return 0;
	}
	if (snprintf(inst->alg.alg_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name, alg->alg_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (snprintf(inst->alg.alg_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name, alg->alg_driver_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return 0;
}

extern "C" int crypto_geniv_inst_setup(struct crypto_instance *inst, const struct crypto_template *tmpl,
				       const struct crypto_alg *alg, const struct crypto_attr_type *algt, u32 kind,
				       const struct crypto_type *frontend, unsigned int ivsize, const char *geniv,
				       int mismatch_err)
{
	bool default_wrapper = algt->mask & CRYPTO_FLAG_DEFAULT_GENIV;

	if (!ivsize)
		return -EINVAL;
	if (default_wrapper && (!geniv || strcmp(tmpl->name, geniv)))
		return mismatch_err;
	int err = crypto_geniv_inst_names(inst, tmpl, alg, default_wrapper);
	if (err)
		return err;
	inst->alg.alg_flags = kind | CRYPTO_FLAG_DEFAULT_GENIV | (alg->alg_flags & CRYPTO_FLAG_ASYNC);
	inst->alg.alg_priority = alg->alg_priority;
	inst->alg.alg_block_size = alg->alg_block_size;
	inst->alg.alg_align_mask = alg->alg_align_mask;
	inst->alg.alg_frontend = frontend;
	return 0;
}

extern "C" void crypto_geniv_inst_free(struct crypto_instance *inst)
{
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

extern "C" struct crypto_instance *skcipher_geniv_alloc(struct crypto_template *tmpl, struct crypto_attr **tb,
							u32 type, u32 mask)
{
	struct ablkcipher_alg balg;
	struct crypto_attr_type *algt;
	struct crypto_instance *inst;
	struct crypto_alg *alg;

	inst = crypto_geniv_inst_alloc(tb, CRYPTO_KIND_GIVCIPHER, crypto_grab_nivcipher, type, mask, &algt);
	if (IS_ERR(inst))
		return inst;
	alg = crypto_skcipher_spawn_alg((struct crypto_spawn *)crypto_instance_ctx(inst));
	memset(&balg, 0, sizeof(balg));
	if ((alg->alg_flags & CRYPTO_KIND_MASK) == CRYPTO_KIND_BLKCIPHER) {
		balg.ivsize = alg->alg_u.blkcipher.ivsize;
		balg.min_keysize = alg->alg_u.blkcipher.min_keysize;
		balg.max_keysize = alg->alg_u.blkcipher.max_keysize;
		balg.setkey = blkcipher_async_setkey;
		balg.encrypt = blkcipher_async_encrypt;
		balg.decrypt = blkcipher_async_decrypt;
		balg.geniv = alg->alg_u.blkcipher.geniv;
	} else {
		balg = alg->alg_u.ablkcipher;
	}

	// A default request names the generator the cipher wants; any other
	// template sends the allocator back to look again.
	if ((algt->mask & CRYPTO_FLAG_DEFAULT_GENIV) && !balg.geniv)
		balg.geniv = crypto_default_geniv(alg);
	int err = crypto_geniv_inst_setup(inst, tmpl, alg, algt, CRYPTO_KIND_GIVCIPHER, &crypto_givcipher_type,
					  balg.ivsize, balg.geniv, -EAGAIN);
	if (err) {
		crypto_geniv_inst_free(inst);
		return (struct crypto_instance *)ERR_PTR(err);
	}
	inst->alg.alg_u.ablkcipher.ivsize = balg.ivsize;
	inst->alg.alg_u.ablkcipher.min_keysize = balg.min_keysize;
	inst->alg.alg_u.ablkcipher.max_keysize = balg.max_keysize;
	inst->alg.alg_u.ablkcipher.geniv = balg.geniv;
	inst->alg.alg_u.ablkcipher.setkey = balg.setkey;
	inst->alg.alg_u.ablkcipher.encrypt = balg.encrypt;
	inst->alg.alg_u.ablkcipher.decrypt = balg.decrypt;
	return inst;
}
EXPORT_SYMBOL_GPL(skcipher_geniv_alloc);

extern "C" void skcipher_geniv_free(struct crypto_instance *inst) { crypto_geniv_inst_free(inst); }
EXPORT_SYMBOL_GPL(skcipher_geniv_free);

extern "C" int skcipher_geniv_init(struct crypto_tfm *tfm)
{
	struct crypto_instance *inst = crypto_tfm_alg_instance(tfm);
	struct crypto_ablkcipher *cipher = crypto_spawn_skcipher((struct crypto_spawn *)crypto_instance_ctx(inst));
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	tfm->crt_u.ablkcipher.base = cipher;
	tfm->crt_u.ablkcipher.reqsize += crypto_ablkcipher_reqsize(cipher);
	return 0;
}
EXPORT_SYMBOL_GPL(skcipher_geniv_init);

extern "C" void skcipher_geniv_exit(struct crypto_tfm *tfm)
{
	crypto_free_ablkcipher(tfm->crt_u.ablkcipher.base);
}
EXPORT_SYMBOL_GPL(skcipher_geniv_exit);

// Start-up: the generator for synchronous ciphers whose IV is one block.
extern "C" int skcipher_geniv_setup(void)
{
	skcipher_default_geniv = "chainiv";
	return 0;
}
device_initcall(skcipher_geniv_setup);
