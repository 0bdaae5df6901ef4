// crypto/hmac.cpp: the "hmac" template, a keyed hash over any synchronous
// hash whose state can be exported.
//
// setkey absorbs (key ^ ipad) and (key ^ opad) once and keeps the two
// exported states, so each message costs only its own blocks plus one outer
// block.
#include "algs_internal.h"
#include <orvane/crypto/hash.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/string.h>

namespace {

// The inner hash runs through a descriptor nested in the caller's, and setkey leaves two saved
// states in the transform context. A message starts by importing the inner state, absorbs data,
// and ends by importing the outer state into the same descriptor to hash the inner digest.
// Requests only read the saved states, so they can share a transform, but setkey rewrites them and
// must not overlap with requests. An instance's spawn names the hash from which each transform
// allocates its own inner transform.
struct hmac_ctx {
	struct crypto_shash *hash;
};

inline u8 *align_up(void *p, unsigned long a)
{
	return (u8 *)ALIGN((uintptr_t)p, (uintptr_t)a);
}

// Inner pad state, outer pad state, then the inner transform pointer.
inline u8 *hmac_ipad(struct crypto_shash *tfm)
{
	return align_up(crypto_shash_ctx(tfm), crypto_shash_alignmask(tfm) + 1);
}

// The parent's statesize is the value hmac_create rounded up to the alignment, so this slot is as
// well aligned as the first.
inline u8 *hmac_opad(struct crypto_shash *tfm)
{
	return hmac_ipad(tfm) + crypto_shash_statesize(tfm);
}

// Depends on the same layout as hmac_create's context size: with a rounded state of 104 bytes, the
// opad state is at 104 and this pointer at 208.
inline hmac_ctx *hmac_ctx_of(struct crypto_shash *tfm)
{
	return (hmac_ctx *)align_up(hmac_opad(tfm) + crypto_shash_statesize(tfm), 8);
}

// A descriptor of the inner hash on the stack: descsize is at most 512.
struct inner_desc {
	alignas(8) u8 buf[sizeof(struct shash_op_state) + 512];
	struct shash_op_state *get() { return (struct shash_op_state *)buf; }
};

int hmac_setkey(struct crypto_shash *parent, const u8 *inkey, unsigned int keylen)
{
	unsigned int bs = crypto_shash_blocksize(parent);
	unsigned int ds = crypto_shash_digestsize(parent);
	u8 *ipad = hmac_ipad(parent);
	u8 *opad = hmac_opad(parent);
	struct crypto_shash *hash = hmac_ctx_of(parent)->hash;
	inner_desc d;
	struct shash_op_state *desc = d.get();
	int err = 0;

	desc->tfm = hash;
	desc->flags = crypto_shash_get_flags(parent) & CRYPTO_REQ_MAY_SLEEP;

	// A key of exactly one block is used as it is; only a longer one is replaced by its digest.
	// With a 64-byte block and a 20-byte digest, a 100-byte key becomes 20 bytes followed by 44
	// zeros.
	if (keylen > bs) {
		err = crypto_shash_digest(desc, inkey, keylen, ipad);
		if (err)
			goto out;
		keylen = ds;
	} else {
		memcpy(ipad, inkey, keylen);
	}
	memset(ipad + keylen, 0, bs - keylen);
	// The copy must precede the XOR, since both pads start from the same padded key. A zero
	// padding byte ends up as 0x36 in one and 0x5c in the other.
	memcpy(opad, ipad, bs);
	for (unsigned int i = 0; i < bs; i++) {
		ipad[i] ^= 0x36;
		opad[i] ^= 0x5c;
	}

	err = crypto_shash_init(desc);
	if (!err)
		err = crypto_shash_update(desc, ipad, bs);
	// The export overwrites the pad block with the state that results from it, so the slot serves
	// first as scratch space and then as the saved state.
	if (!err)
		err = crypto_shash_export(desc, ipad);
	if (!err)
		err = crypto_shash_init(desc);
	if (!err)
		err = crypto_shash_update(desc, opad, bs);
	if (!err)
		err = crypto_shash_export(desc, opad);
// The descriptor has absorbed key material, so failures pass through the wipe too.
out:
	memzero_explicit(&d, sizeof(d));
	return err;
}

inline struct shash_op_state *inner_of(struct shash_op_state *pdesc)
{
	return (struct shash_op_state *)shash_desc_ctx(pdesc);
}

int hmac_export(struct shash_op_state *pdesc, void *out)
{
	return crypto_shash_export(inner_of(pdesc), out);
}

// Sets the inner transform as well as the state, because this may be the first call on a
// descriptor. Update, final and finup rely on that and refresh only the flags.
int hmac_import(struct shash_op_state *pdesc, const void *in)
{
	struct shash_op_state *desc = inner_of(pdesc);
	desc->tfm = hmac_ctx_of(pdesc->tfm)->hash;
	desc->flags = pdesc->flags & CRYPTO_REQ_MAY_SLEEP;
	return crypto_shash_import(desc, in);
}

// Starting a message is importing the saved inner state, so setkey must have run before.
int hmac_init(struct shash_op_state *pdesc)
{
	return hmac_import(pdesc, hmac_ipad(pdesc->tfm));
}

int hmac_update(struct shash_op_state *pdesc, const u8 *data, unsigned int nbytes)
{
	struct shash_op_state *desc = inner_of(pdesc);
	desc->flags = pdesc->flags & CRYPTO_REQ_MAY_SLEEP;
	return crypto_shash_update(desc, data, nbytes);
}

// The outer hash: opad state, then the inner digest.
int hmac_outer(struct shash_op_state *pdesc, u8 *out)
{
	struct crypto_shash *parent = pdesc->tfm;
	struct shash_op_state *desc = inner_of(pdesc);
	int err = crypto_shash_import(desc, hmac_opad(parent));
	if (err)
		return err;
	// out is both input and output: it holds the inner digest on entry and the finished code on
	// return.
	return crypto_shash_finup(desc, out, crypto_shash_digestsize(parent), out);
}

int hmac_final(struct shash_op_state *pdesc, u8 *out)
{
	struct shash_op_state *desc = inner_of(pdesc);
	desc->flags = pdesc->flags & CRYPTO_REQ_MAY_SLEEP;
	int err = crypto_shash_final(desc, out);
	return err ? err : hmac_outer(pdesc, out);
}

int hmac_finup(struct shash_op_state *pdesc, const u8 *data, unsigned int nbytes, u8 *out)
{
	struct shash_op_state *desc = inner_of(pdesc);
	desc->flags = pdesc->flags & CRYPTO_REQ_MAY_SLEEP;
	int err = crypto_shash_finup(desc, data, nbytes, out);
	return err ? err : hmac_outer(pdesc, out);
}

int hmac_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_shash *parent = __crypto_shash_cast(tfm);
	struct crypto_spawn *spawn = (struct crypto_spawn *)crypto_instance_ctx(crypto_tfm_alg_instance(tfm));
	struct crypto_shash *hash = (struct crypto_shash *)crypto_spawn_tfm2(spawn);

	if (IS_ERR(hash))
		return (int)PTR_ERR(hash);
	// The caller's descriptor must have room for the nested one, header included, whose size is
	// known only once the inner transform exists.
	parent->descsize = sizeof(struct shash_op_state) + crypto_shash_descsize(hash);
	hmac_ctx_of(parent)->hash = hash;
	return 0;
}

void hmac_exit_tfm(struct crypto_tfm *tfm)
{
	crypto_free_shash(hmac_ctx_of(__crypto_shash_cast(tfm))->hash);
}

int hmac_create(struct crypto_template *tmpl, struct crypto_attr **tb)
{
	struct shash_alg *salg;
	struct crypto_alg *alg;
	struct shash_alg *inst_shash;
	struct crypto_instance *inst;
	unsigned int ds, ss;
	int err;

	err = crypto_check_attr_type(tb, CRYPTO_KIND_SHASH);
	if (err)
		return err;
	salg = shash_attr_alg(tb[1], 0, 0);
	if (IS_ERR(salg))
		return (int)PTR_ERR(salg);

	err = -EINVAL;
	alg = &salg->base;
	ds = salg->digestsize;
	ss = salg->statesize;
	// setkey builds a whole block in a state-sized slot and puts a hashed key into one block, so
	// the state must be no smaller than a block and the digest no larger.
	if (ds > alg->alg_block_size || ss < alg->alg_block_size)
		goto out_put_alg;

	// The headroom leaves space for the shash_alg fields ahead of base, so the generic instance
	// begins exactly at base.
	inst_shash = (struct shash_alg *)crypto_alloc_instance2("hmac", alg, offsetof(struct shash_alg, base));
	if (IS_ERR(inst_shash)) {
		err = (int)PTR_ERR(inst_shash);
		goto out_put_alg;
	}
	inst = (struct crypto_instance *)&inst_shash->base;
	err = crypto_init_shash_spawn((struct crypto_spawn *)crypto_instance_ctx(inst), salg, inst);
	if (err)
		goto out_free_inst;

	// Rounding keeps the second state aligned: 100 bytes with a mask of 7 become 104. The rounded
	// size is also published as the instance's statesize, which hmac_opad and hmac_ctx_of use as
	// their stride.
	ss = ALIGN(ss, alg->alg_align_mask + 1);
	inst->alg.alg_priority = alg->alg_priority;
	inst->alg.alg_block_size = alg->alg_block_size;
	inst->alg.alg_align_mask = alg->alg_align_mask;
	inst->alg.alg_ctx_size = sizeof(hmac_ctx) + ALIGN(ss * 2, 8);
	inst->alg.alg_init_hook = hmac_init_tfm;
	inst->alg.alg_exit_hook = hmac_exit_tfm;
	inst_shash->digestsize = ds;
	inst_shash->statesize = ss;
	inst_shash->init = hmac_init;
	inst_shash->update = hmac_update;
	inst_shash->final = hmac_final;
	inst_shash->finup = hmac_finup;
	inst_shash->export_state = hmac_export;
	inst_shash->import_state = hmac_import;
	inst_shash->setkey = hmac_setkey;

	err = shash_register_instance(tmpl, inst_shash);
	if (err)
		shash_free_instance(inst);
	// Success takes this exit too: the reference from shash_attr_alg is dropped on every path
	// after the lookup.
	goto out_put_alg;

out_free_inst:
	shash_free_instance(inst);
out_put_alg:
	crypto_mod_put(alg);
	return err;
}

} // namespace

static constinit struct crypto_template hmac_tmpl = {
	.tmpl_list_link = LIST_HEAD_INIT(hmac_tmpl.tmpl_list_link),
	.free = shash_free_instance,
	.create = hmac_create,
	.name = "hmac",
};

int hmac_module_init(void)
{
	return crypto_register_template(&hmac_tmpl);
}

void hmac_module_exit(void)
{
	crypto_unregister_template(&hmac_tmpl);
}
