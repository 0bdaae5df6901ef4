// crypto/shash.cpp: the synchronous hash kind. Operations keep their state in
// the caller's descriptor, bounce misaligned keys, data and output, and the
// same algorithms serve the old single-call interface and ahash requests.
#include <orvane/crypto/hash.h>
#include <orvane/export.h>
#include <orvane/scatterlist.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include "kinds_internal.h"

// Sizes of a registered shash are bounded so stack bounces stay small.
#define SHASH_MAX_SIZE 512

// One calling convention is put in front of algorithms described by a shash_alg. The crypto_shash_
// entry points test addresses against the alignment mask and call the operation directly or
// through an _unaligned helper; two of those helpers are also the defaults for a missing finup or
// digest. Two adapters sit on top, each owning an inner shash transform: the compat one keeps a
// single descriptor per transform, the ahash one uses the context of each request as its
// descriptor. Registration goes through shash_prepare_alg, which fills in the defaults the entry
// points rely on.
static int shash_no_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen) { return -ENOSYS; }

extern "C" int crypto_shash_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	struct shash_alg *shash = crypto_shash_alg(tfm);
	// A misaligned key takes a path that allocates with GFP_KERNEL, so setkey has to be called
	// where sleeping is allowed. The slack leaves room to move the copy up to an aligned address.
	if ((unsigned long)key & alignmask)
		return crypto_setkey_bounced(tfm, shash->setkey, key, keylen, alignmask,
					     keylen + crypto_align_slack(alignmask), GFP_KERNEL);
	return shash->setkey(tfm, key, keylen);
}
EXPORT_SYMBOL_GPL(crypto_shash_setkey);

// Feeds the bytes up to the next alignment boundary through an aligned copy.
static int shash_update_unaligned(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	struct shash_alg *shash = crypto_shash_alg(desc->tfm);
	unsigned long alignmask = crypto_shash_alignmask(desc->tfm);
	// With a mask of 3 and an address ending in binary 01 this is 3 + 1 - 1 = 3 bytes, after which
	// data is aligned. Callers come here only with misaligned data, so the value lies between 1
	// and the mask.
	unsigned int unaligned_len = alignmask + 1 - ((unsigned long)data & alignmask);
	if (unaligned_len > len)
		unaligned_len = len;
	// Aligning the start can skip up to alignmask bytes, hence the larger allocation.
	u8 *buf = crypto_ptr_align(__builtin_alloca(unaligned_len + alignmask), alignmask);
	memcpy(buf, data, unaligned_len);
	int err = shash->update(desc, buf, unaligned_len);
	// The buffer is about to go out of scope, and a plain memset there could be optimised away.
	memzero_explicit(buf, unaligned_len);
	if (err)
		return err;
	// If the whole input fitted in the copy, this is an update of length 0, which the algorithm
	// has to accept.
	return shash->update(desc, data + unaligned_len, len - unaligned_len);
}

extern "C" int crypto_shash_update(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	if ((unsigned long)data & crypto_shash_alignmask(desc->tfm))
		return shash_update_unaligned(desc, data, len);
	return crypto_shash_alg(desc->tfm)->update(desc, data, len);
}
EXPORT_SYMBOL_GPL(crypto_shash_update);

static int shash_final_unaligned(struct shash_op_state *desc, u8 *out)
{
	struct shash_alg *shash = crypto_shash_alg(desc->tfm);
	unsigned long alignmask = crypto_shash_alignmask(desc->tfm);
	unsigned int ds = shash->digestsize;
	u8 *buf = crypto_ptr_align(__builtin_alloca(ds + alignmask), alignmask);
	int err = shash->final(desc, buf);
	// On an error out is left as it was, while the bounce buffer is wiped either way.
	if (!err)
		memcpy(out, buf, ds);
	memzero_explicit(buf, ds);
	return err;
}

extern "C" int crypto_shash_final(struct shash_op_state *desc, u8 *out)
{
	if ((unsigned long)out & crypto_shash_alignmask(desc->tfm))
		return shash_final_unaligned(desc, out);
	return crypto_shash_alg(desc->tfm)->final(desc, out);
}
EXPORT_SYMBOL_GPL(crypto_shash_final);

// Built from the checking entry points and not from the algorithm's operations, so data and out
// may each be misaligned on their own. As the default finup it is reached with aligned addresses
// too, and then both calls go straight through.
static int shash_finup_unaligned(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_update(desc, data, len);
	return err ? err : crypto_shash_final(desc, out);
}

extern "C" int crypto_shash_finup(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out)
{
	unsigned long alignmask = crypto_shash_alignmask(desc->tfm);
	// A low bit set in either address survives the OR, so one test covers both.
	if (((unsigned long)data | (unsigned long)out) & alignmask)
		return shash_finup_unaligned(desc, data, len, out);
	return crypto_shash_alg(desc->tfm)->finup(desc, data, len, out);
}
EXPORT_SYMBOL_GPL(crypto_shash_finup);

// Also the default digest. It goes on to crypto_shash_finup, so an algorithm with a finup of its
// own still has it used when the addresses are aligned.
static int shash_digest_unaligned(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_init(desc);
	return err ? err : crypto_shash_finup(desc, data, len, out);
}

extern "C" int crypto_shash_digest(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out)
{
	unsigned long alignmask = crypto_shash_alignmask(desc->tfm);
	if (((unsigned long)data | (unsigned long)out) & alignmask)
		return shash_digest_unaligned(desc, data, len, out);
	return crypto_shash_alg(desc->tfm)->digest(desc, data, len, out);
}
EXPORT_SYMBOL_GPL(crypto_shash_digest);

// Without an export of its own, the state is the descriptor's context.
static int shash_default_export(struct shash_op_state *desc, void *out)
{
	// The out buffer needs descsize bytes, the figure shash_prepare_alg records as statesize when
	// it installs this function.
	memcpy(out, shash_desc_ctx(desc), crypto_shash_descsize(desc->tfm));
	return 0;
}

static int shash_default_import(struct shash_op_state *desc, const void *in)
{
	memcpy(shash_desc_ctx(desc), in, crypto_shash_descsize(desc->tfm));
	return 0;
}

// The old single-call interface (kind 8) over an shash.

static int shash_compat_setkey(struct crypto_hash *tfm, const u8 *key, unsigned int keylen)
{
	// The compat context is a single pointer to the descriptor made in
	// crypto_init_shash_ops_compat; the key goes to the inner transform that the descriptor names.
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(crypto_hash_tfm(tfm));
	return crypto_shash_setkey((*descp)->tfm, key, keylen);
}

static int shash_compat_init(struct hash_op_state *hdesc)
{
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(crypto_hash_tfm(hdesc->tfm));
	// The hash state belongs to the transform and not to hdesc, so one compat transform can carry
	// one computation at a time.
	struct shash_op_state *desc = *descp;
	desc->flags = hdesc->flags;
	return crypto_shash_init(desc);
}

static int shash_compat_update(struct hash_op_state *hdesc, struct sg_entry *sg, unsigned int len)
{
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(crypto_hash_tfm(hdesc->tfm));
	struct shash_op_state *desc = *descp;
	struct crypto_hash_walk walk;
	int nbytes;
	// nbytes changes meaning within a turn: it is a byte count going into the update, then the
	// update's 0 or error, which crypto_hash_walk_done takes to give the next count. The loop ends
	// with 0 when the data is used up, or with a negative error.
	for (nbytes = crypto_hash_walk_first_sg(hdesc, &walk, sg, len); nbytes > 0;
	     nbytes = crypto_hash_walk_done(&walk, nbytes))
		nbytes = crypto_shash_update(desc, walk.data, nbytes);
	return nbytes;
}

static int shash_compat_final(struct hash_op_state *hdesc, u8 *out)
{
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(crypto_hash_tfm(hdesc->tfm));
	return crypto_shash_final(*descp, out);
}

// A digest of fewer bytes than both the first entry and the rest of its
// page runs on the mapped page at once; false when the walk is needed.
static bool shash_digest_one_page(struct shash_op_state *desc, struct sg_entry *sg, unsigned int nbytes, u8 *out,
				  int *err)
{
	unsigned int offset = offset_in_page(sg->offset);
	// For an entry of 200 bytes at page offset 4000, with 4096-byte pages, the limit is min(200,
	// 96) = 96: 95 bytes are hashed here and 96 go to the walk.
	if (nbytes >= min(sg->length, ((unsigned int)PAGE_SIZE) - offset))
		return false;
	// An entry's offset may be larger than a page, so its high part picks the page and offset
	// keeps the rest.
	u8 *data = (u8 *)crypto_kmap(nth_page(sg_page(sg), sg->offset >> PAGE_SHIFT), 0);
	*err = crypto_shash_digest(desc, data + offset, nbytes, out);
	// Unmapped before the yield, so the mapping is not held while another task runs.
	crypto_kunmap(data, 0);
	crypto_yield(desc->flags);
	return true;
}

static int shash_compat_digest(struct hash_op_state *hdesc, struct sg_entry *sg, unsigned int nbytes, u8 *out)
{
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(crypto_hash_tfm(hdesc->tfm));
	struct shash_op_state *desc = *descp;
	int err;
	// The one-page path does not pass through shash_compat_init, so the flags have to be copied
	// here for it.
	desc->flags = hdesc->flags;
	if (shash_digest_one_page(desc, sg, nbytes, out, &err))
		return err;
	err = shash_compat_init(hdesc);
	if (err)
		return err;
	err = shash_compat_update(hdesc, sg, nbytes);
	if (err)
		return err;
	return shash_compat_final(hdesc, out);
}

static void crypto_exit_shash_ops_compat(struct crypto_tfm *tfm)
{
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(tfm);
	struct shash_op_state *desc = *descp;
	// Worked out before crypto_free_shash, because the state size is read from the transform that
	// call releases.
	unsigned int size = sizeof(*desc) + crypto_shash_descsize(desc->tfm);
	crypto_free_shash(desc->tfm);
	// The descriptor still holds hash state, so it is wiped before the memory goes back to the
	// allocator.
	memzero_explicit(desc, size);
	kfree(desc);
}

// The shash transform an adapter keeps for the algorithm of its own transform.
static struct crypto_shash *shash_create_inner(struct crypto_alg *calg)
{
	// The inner transform is a second user of the algorithm and needs a reference of its own. It
	// is put back here if creation fails; otherwise it stays with the new transform.
	if (!crypto_mod_get(calg))
		return (struct crypto_shash *)ERR_PTR(-EAGAIN);
	struct crypto_shash *shash = (struct crypto_shash *)crypto_create_tfm(calg, &crypto_shash_type);
	if (IS_ERR(shash))
		crypto_mod_put(calg);
	return shash;
}

static int crypto_init_shash_ops_compat(struct crypto_tfm *tfm)
{
	struct hash_tfm *crt = &tfm->crt_u.hash;
	struct crypto_alg *calg = tfm->crt_alg;
	struct shash_alg *alg = __crypto_shash_alg(calg);
	struct shash_op_state **descp = (struct shash_op_state **)crypto_tfm_ctx(tfm);

	struct crypto_shash *shash = shash_create_inner(calg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	// Descriptor and hash state share one allocation, the state lying behind the descriptor.
	struct shash_op_state *desc =
		(struct shash_op_state *)kmalloc(sizeof(*desc) + crypto_shash_descsize(shash), GFP_KERNEL);
	if (!desc) {
		// The exit hook is not set yet at this point, so the inner transform has to be released by
		// hand.
		crypto_free_shash(shash);
		return -ENOMEM;
	}
	*descp = desc;
	desc->tfm = shash;
	desc->flags = 0;
	// Set once *descp is filled, since the exit handler follows that pointer without a test.
	tfm->exit = crypto_exit_shash_ops_compat;

	crt->init = shash_compat_init;
	crt->update = shash_compat_update;
	crt->final = shash_compat_final;
	crt->digest = shash_compat_digest;
	crt->setkey = shash_compat_setkey;
	crt->digestsize = alg->digestsize;
	return 0;
}

// ahash requests over an shash; the request context is an shash_op_state.

static int shash_async_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	struct crypto_shash **ctx = (struct crypto_shash **)crypto_ahash_ctx(tfm);
	return crypto_shash_setkey(*ctx, key, keylen);
}

// The request's descriptor, bound to the adapter's shash and the request's flags.
static struct shash_op_state *shash_async_bind(struct ahash_req *req)
{
	struct crypto_shash **ctx = (struct crypto_shash **)crypto_ahash_ctx(crypto_ahash_reqtfm(req));
	struct shash_op_state *desc = (struct shash_op_state *)ahash_request_ctx(req);
	// Request memory starts out without a transform, so the operations that can begin a
	// computation (init, finup, digest, import) bind first. Update, final and export take the
	// descriptor as it stands and must therefore follow one that was bound.
	desc->tfm = *ctx;
	desc->flags = req->base.flags;
	return desc;
}

static int shash_async_init(struct ahash_req *req)
{
	struct shash_op_state *desc = shash_async_bind(req);
	return crypto_shash_init(desc);
}

extern "C" int shash_ahash_update(struct ahash_req *req, struct shash_op_state *desc)
{
	struct crypto_hash_walk walk;
	int nbytes;
	// Same loop as in shash_compat_update, with the scatterlist and length taken from the request.
	for (nbytes = crypto_hash_walk_first(req, &walk); nbytes > 0; nbytes = crypto_hash_walk_done(&walk, nbytes))
		nbytes = crypto_shash_update(desc, walk.data, nbytes);
	return nbytes;
}
EXPORT_SYMBOL_GPL(shash_ahash_update);

static int shash_async_update(struct ahash_req *req)
{
	return shash_ahash_update(req, (struct shash_op_state *)ahash_request_ctx(req));
}

static int shash_async_final(struct ahash_req *req)
{
	return crypto_shash_final((struct shash_op_state *)ahash_request_ctx(req), req->result);
}

extern "C" int shash_ahash_finup(struct ahash_req *req, struct shash_op_state *desc)
{
	struct crypto_hash_walk walk;
	int nbytes = crypto_hash_walk_first(req, &walk);
	// An empty request has no last piece to pass to finup, so the digest is completed from the
	// state alone.
	if (!nbytes)
		return crypto_shash_final(desc, req->result);
	do {
		// Pieces before the last are plain updates; the last goes to finup, which also writes the
		// digest. The walk is asked whether this is the last piece before crypto_hash_walk_done
		// moves it on.
		nbytes = crypto_hash_walk_last(&walk) ? crypto_shash_finup(desc, walk.data, nbytes, req->result)
						      : crypto_shash_update(desc, walk.data, nbytes);
		nbytes = crypto_hash_walk_done(&walk, nbytes);
	} while (nbytes > 0);
	return nbytes;
}
EXPORT_SYMBOL_GPL(shash_ahash_finup);

static int shash_async_finup(struct ahash_req *req)
{
	struct shash_op_state *desc = shash_async_bind(req);
	return shash_ahash_finup(req, desc);
}

extern "C" int shash_ahash_digest(struct ahash_req *req, struct shash_op_state *desc)
{
	int err;
	// The short path needs no init of its own, as crypto_shash_digest starts from a fresh state.
	// When it declines, nothing has been hashed yet and the general path starts over.
	if (shash_digest_one_page(desc, req->src, req->nbytes, req->result, &err))
		return err;
	err = crypto_shash_init(desc);
	return err ? err : shash_ahash_finup(req, desc);
}
EXPORT_SYMBOL_GPL(shash_ahash_digest);

static int shash_async_digest(struct ahash_req *req)
{
	struct shash_op_state *desc = shash_async_bind(req);
	return shash_ahash_digest(req, desc);
}

static int shash_async_export(struct ahash_req *req, void *out)
{
	return crypto_shash_export((struct shash_op_state *)ahash_request_ctx(req), out);
}

// Import may start a fresh request, so it binds the descriptor first.
static int shash_async_import(struct ahash_req *req, const void *in)
{
	struct shash_op_state *desc = shash_async_bind(req);
	return crypto_shash_import(desc, in);
}

static void crypto_exit_shash_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_shash **ctx = (struct crypto_shash **)crypto_tfm_ctx(tfm);
	// Descriptors live in the requests here, so the inner transform is all there is to release.
	crypto_free_shash(*ctx);
}

extern "C" int crypto_init_shash_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_alg *calg = tfm->crt_alg;
	struct crypto_ahash *crt = __crypto_ahash_cast(tfm);
	struct crypto_shash **ctx = (struct crypto_shash **)crypto_tfm_ctx(tfm);

	// No descriptor is allocated, unlike in the compat adapter: each request brings its own state,
	// so several requests can be in progress on one transform.
	struct crypto_shash *shash = shash_create_inner(calg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	*ctx = shash;
	tfm->exit = crypto_exit_shash_ops_async;

	crt->init = shash_async_init;
	crt->update = shash_async_update;
	crt->final = shash_async_final;
	crt->finup = shash_async_finup;
	crt->digest = shash_async_digest;
	crt->export_state = shash_async_export;
	crt->import_state = shash_async_import;
	crt->setkey = shash_async_setkey;
	// The context space a request needs behind it: the descriptor that shash_async_bind fills in,
	// then the hash state.
	crt->reqsize = sizeof(struct shash_op_state) + crypto_shash_descsize(shash);
	return 0;
}

// The frontend.

static bool shash_wants_compat(u32 mask) { return (mask & CRYPTO_KIND_MASK) == CRYPTO_KIND_HASH_MASK; }

static unsigned int crypto_shash_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	// The compat adapter stores one descriptor pointer in its context; other requests get no
	// context through this hook.
	return shash_wants_compat(mask) ? sizeof(struct shash_op_state *) : 0;
}

static int crypto_shash_init_tfm(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	// Only the old interface is set up through this hook. A shash handle is prepared by
	// crypto_shash_init_handle.
	if (shash_wants_compat(mask))
		return crypto_init_shash_ops_compat(tfm);
	return -EINVAL;
}

static unsigned int crypto_shash_extsize(struct crypto_alg *alg, const struct crypto_type *frontend)
{
	return alg->alg_ctx_size;
}

static int crypto_shash_init_handle(struct crypto_tfm *tfm)
{
	struct crypto_shash *hash = __crypto_shash_cast(tfm);
	// Kept in the handle, where the code that sizes descriptors asks for it through
	// crypto_shash_descsize.
	hash->descsize = __crypto_shash_alg(tfm->crt_alg)->descsize;
	return 0;
}

static void crypto_shash_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct shash_alg *salg = __crypto_shash_alg(alg);
	seq_printf(m, "type         : shash\n");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
	seq_printf(m, "digestsize   : %u\n", salg->digestsize);
}

// maskclear covers the bits outside the kind field and maskset exactly the kind field, so a lookup
// through this frontend is held to CRYPTO_KIND_SHASH whatever kind the caller passed. tfmsize is
// the distance from the start of crypto_shash to its embedded base, needed to get from one to the
// other.
extern "C" constinit const struct crypto_type crypto_shash_type = {
	.ctxsize = crypto_shash_ctxsize,
	.extsize = crypto_shash_extsize,
	.init = crypto_shash_init_tfm,
	.init_tfm = crypto_shash_init_handle,
	.show = crypto_shash_show,
	.type = CRYPTO_KIND_SHASH,
	.maskclear = (u32)~CRYPTO_KIND_MASK,
	.maskset = CRYPTO_KIND_MASK,
	.tfmsize = __builtin_offsetof(struct crypto_shash, base),
};

extern "C" struct crypto_shash *crypto_alloc_shash(const char *name, u32 type, u32 mask)
{
	return (struct crypto_shash *)crypto_alloc_tfm(name, &crypto_shash_type, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_alloc_shash);

// Registration: size checks, the kind, and defaults for missing operations.
static int shash_prepare_alg(struct shash_alg *alg)
{
	struct crypto_alg *base = &alg->base;
	// Digest and state sizes end up in stack buffers, such as the bounce in shash_final_unaligned,
	// so larger algorithms are refused before anything in them is changed.
	if (alg->digestsize > SHASH_MAX_SIZE || alg->descsize > SHASH_MAX_SIZE || alg->statesize > SHASH_MAX_SIZE)
		return -EINVAL;
	base->alg_frontend = &crypto_shash_type;
	// Kind bits the algorithm came with are replaced; its other flags are kept.
	base->alg_flags = (base->alg_flags & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_SHASH;
	if (!alg->finup)
		alg->finup = shash_finup_unaligned;
	if (!alg->digest)
		alg->digest = shash_digest_unaligned;
	// Export, import and statesize are replaced together, because the three must agree on one
	// format. An algorithm that supplies its own export has to supply the other two as well.
	if (!alg->export_state) {
		alg->export_state = shash_default_export;
		alg->import_state = shash_default_import;
		alg->statesize = alg->descsize;
	}
	// Lets crypto_shash_setkey call the hook without a test; an unkeyed algorithm such as md5
	// above answers -ENOSYS.
	if (!alg->setkey)
		alg->setkey = shash_no_setkey;
	return 0;
}

extern "C" int crypto_register_shash(struct shash_alg *alg)
{
	int err = shash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}
EXPORT_SYMBOL_GPL(crypto_register_shash);

extern "C" int crypto_unregister_shash(struct shash_alg *alg) { return crypto_unregister_alg(&alg->base); }
EXPORT_SYMBOL_GPL(crypto_unregister_shash);

extern "C" int shash_register_instance(struct crypto_template *tmpl, struct shash_alg *alg)
{
	int err = shash_prepare_alg(alg);
	// alg->base must be the alg member inside a crypto_instance, since container_of derives the
	// instance from its address alone.
	return err ? err : crypto_register_instance(tmpl, container_of(&alg->base, struct crypto_instance, alg));
}
EXPORT_SYMBOL_GPL(shash_register_instance);

// The allocation starts with the descriptor's operations, in front of the instance.
extern "C" void shash_free_instance(struct crypto_instance *inst)
{
	// The spawn is stored in the instance's own context, so it has to be dropped before the memory
	// is freed.
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	kfree(shash_instance_alg(inst));
}
EXPORT_SYMBOL_GPL(shash_free_instance);

extern "C" int crypto_init_shash_spawn(struct crypto_spawn *spawn, struct shash_alg *alg, struct crypto_instance *inst)
{
	return crypto_init_spawn2(spawn, &alg->base, inst, &crypto_shash_type);
}
EXPORT_SYMBOL_GPL(crypto_init_shash_spawn);

extern "C" struct shash_alg *shash_attr_alg(struct crypto_attr *attr, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_attr_alg2(attr, &crypto_shash_type, type, mask);
	// A lookup error is passed on as an error pointer of the other type, so callers test with
	// IS_ERR and not for null.
	return IS_ERR(alg) ? ERR_CAST<struct shash_alg>(alg) : __crypto_shash_alg(alg);
}
EXPORT_SYMBOL_GPL(shash_attr_alg);
