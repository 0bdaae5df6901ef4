// crypto/ahash.cpp: the asynchronous hash kind and the hash walk. Every
// ahash transform here is an shash behind the adapter in shash.cpp; the
// kind itself serves loadable drivers, with result bounces for misaligned
// output and a finup made of update and final for drivers without one.
#include <orvane/crypto/hash.h>
#include <orvane/export.h>
#include <orvane/scatterlist.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include "kinds_internal.h"

// Bounds both the digest size and the exported state size: 512 bytes pass ahash_prepare_alg, 513
// fail with -EINVAL.
#define AHASH_MAX_SIZE 512

// The hash walk.

static int hash_walk_next(struct crypto_hash_walk *walk)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int offset = walk->offset;
	// One step stays within one page: with 4096-byte pages, offset 4000 and entrylen 300 give 96
	// bytes now and leave 204.
	unsigned int nbytes = min(walk->entrylen, ((unsigned int)PAGE_SIZE) - offset);

	walk->data = (u8 *)crypto_kmap(walk->pg, 0) + offset;
	// Stops a misaligned start at the next boundary, so that the following step begins aligned:
	// alignmask 3 and offset 6 give 4 - 2 = 2 bytes.
	if (offset & alignmask) {
		unsigned int unaligned = alignmask + 1 - (offset & alignmask);
		if (nbytes > unaligned)
			nbytes = unaligned;
	}
	// From here on entrylen counts what is left after this step; crypto_hash_walk_done reads it to
	// decide where to go on.
	walk->entrylen -= nbytes;
	return nbytes;
}

static int hash_walk_new_entry(struct crypto_hash_walk *walk)
{
	struct sg_entry *sg = walk->sg;
	// An entry's offset may reach past its first page.
	walk->offset = offset_in_page(sg->offset);
	// With 4096-byte pages an sg offset of 5000 means the second page at offset 904.
	walk->pg = nth_page(sg_page(sg), sg->offset >> PAGE_SHIFT);
	walk->entrylen = sg->length;
	// The list may hold more bytes than were asked for; the cap keeps the walk within total.
	if (walk->entrylen > walk->total)
		walk->entrylen = walk->total;
	walk->total -= walk->entrylen;
	return hash_walk_next(walk);
}

// Callers hash the returned number of bytes at walk->data, then pass their result in err to get
// the next count; 0 ends the walk. A failed step has to be reported here too, since this is where
// its page is unmapped.
extern "C" int crypto_hash_walk_done(struct crypto_hash_walk *walk, int err)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int nbytes = walk->entrylen;

	// Back to the start of the mapped page, the base for both the realigned step and the unmap.
	walk->data -= walk->offset;
	if (nbytes && (walk->offset & alignmask) && !err) {
		// Go on from the boundary where the misaligned piece stopped;
		// when that is the page's end, the next page follows below.
		walk->offset = ALIGN(walk->offset, alignmask + 1);
		// The page stays mapped for this second step: offset 6 with alignmask 3 has become 8, and
		// data moves there.
		if (walk->offset < PAGE_SIZE) {
			walk->data += walk->offset;
			nbytes = min(nbytes, ((unsigned int)PAGE_SIZE) - walk->offset);
			walk->entrylen -= nbytes;
			return nbytes;
		}
	}

	crypto_kunmap(walk->data, 0);
	crypto_yield(walk->flags);

	// Checked after the unmap, so that an error leaves no page mapped.
	if (err)
		return err;
	if (nbytes) {
		walk->offset = 0;
		walk->pg = nth_page(walk->pg, 1);
		return hash_walk_next(walk);
	}
	// Tested before sg_next, so the walk does not move past the last entry it needs.
	if (!walk->total)
		return 0;
	walk->sg = sg_next(walk->sg);
	return hash_walk_new_entry(walk);
}
EXPORT_SYMBOL_GPL(crypto_hash_walk_done);

// With no bytes to hash it returns 0 before mapping anything, so no crypto_hash_walk_done is due.
extern "C" int crypto_hash_walk_first(struct ahash_req *req, struct crypto_hash_walk *walk)
{
	walk->total = req->nbytes;
	if (!walk->total)
		return 0;
	walk->alignmask = crypto_ahash_alignmask(crypto_ahash_reqtfm(req));
	walk->sg = req->src;
	walk->flags = req->base.flags;
	return hash_walk_new_entry(walk);
}
EXPORT_SYMBOL_GPL(crypto_hash_walk_first);

// The same start for a synchronous descriptor: list and length come as arguments, alignmask and
// flags from desc.
extern "C" int crypto_hash_walk_first_sg(struct hash_op_state *desc, struct crypto_hash_walk *walk,
					 struct sg_entry *sg, unsigned int len)
{
	walk->total = len;
	if (!walk->total)
		return 0;
	walk->alignmask = crypto_hash_alignmask(desc->tfm);
	walk->sg = sg;
	walk->flags = desc->flags;
	return hash_walk_new_entry(walk);
}
EXPORT_SYMBOL_GPL(crypto_hash_walk_first_sg);

// Handle operations.

static int ahash_nosetkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen) { return -ENOSYS; }
// Defaults that crypto_ahash_init_handle installs first, so that the pointers can be called even
// if a driver has no export or import.
static int ahash_no_export(struct ahash_req *req, void *out) { return -ENOSYS; }
static int ahash_no_import(struct ahash_req *req, const void *in) { return -ENOSYS; }

// A misaligned key takes the bounced path. The size passed, keylen + alignmask, leaves room to
// move the start up to a boundary: 35 bytes for a 20-byte key and mask 15.
extern "C" int crypto_ahash_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	if ((unsigned long)key & alignmask)
		return crypto_setkey_bounced(tfm, tfm->setkey, key, keylen, alignmask, keylen + alignmask, GFP_KERNEL);
	return tfm->setkey(tfm, key, keylen);
}
EXPORT_SYMBOL_GPL(crypto_ahash_setkey);

// The result bounce: the caller's completion, data and result are kept here
// while the operation writes into the aligned buffer.
struct ahash_bounce {
	crypto_completion_t complete;
	void *data;
	u8 *result;
	// Holds the digest plus slack, so that an aligned start can be found inside whatever address
	// ubuf gets.
	alignas(CRYPTO_MINALIGN) u8 ubuf[];
};

// Once this succeeds, ahash_bounce_finish must run exactly once to restore the request and free
// the bounce. On -ENOMEM the request is unchanged.
static int ahash_bounce_start(struct ahash_req *req, crypto_completion_t complete)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	unsigned int ds = crypto_ahash_digestsize(tfm);
	gfp_t gfp = (req->base.flags & CRYPTO_REQ_MAY_SLEEP) ? GFP_KERNEL : GFP_ATOMIC;
	struct ahash_bounce *priv =
		(struct ahash_bounce *)kmalloc(sizeof(*priv) + ds + crypto_align_slack(alignmask), gfp);
	if (!priv)
		return -ENOMEM;
	priv->result = req->result;
	priv->complete = req->base.complete;
	priv->data = req->base.data;
	req->result = crypto_ptr_align(priv->ubuf, alignmask);
	req->base.complete = complete;
	// The completion finds the request through data, not through the address of the areq it is
	// handed.
	req->base.data = req;
	req->priv = priv;
	return 0;
}

// Copies the digest out on success and gives the request back to its
// caller as it came, so later operations see the caller's result pointer.
static void ahash_bounce_finish(struct ahash_req *req, int err)
{
	struct ahash_bounce *priv = (struct ahash_bounce *)req->priv;
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned int ds = crypto_ahash_digestsize(tfm);
	// The same sum as in ahash_bounce_start, so the wipe covers the whole allocation.
	unsigned int size = sizeof(*priv) + ds + crypto_align_slack(crypto_ahash_alignmask(tfm));

	// Has to come first: req->result still points at the aligned buffer here and is overwritten
	// next.
	if (!err)
		memcpy(priv->result, req->result, ds);
	req->result = priv->result;
	req->base.complete = priv->complete;
	req->base.data = priv->data;
	req->priv = nullptr;
	// A plain memset just before kfree could be optimised away, leaving the digest in freed
	// memory.
	memzero_explicit(priv, size);
	kfree(priv);
}

// A backlog notice (-EINPROGRESS) reaches the caller while the bounce stays.
static void ahash_notify_einprogress(struct ahash_req *req)
{
	struct ahash_bounce *priv = (struct ahash_bounce *)req->priv;
	// The caller must see its own data pointer, but req->base.data has to keep pointing at the
	// request for the real completion still to come. Hence a copy.
	struct crypto_async_req oreq = req->base;
	oreq.data = priv->data;
	priv->complete(&oreq, -EINPROGRESS);
}

// May run twice for one request: with -EINPROGRESS when a backlogged request is taken up, then
// with the result.
static void ahash_op_unaligned_done(struct crypto_async_req *areq, int err)
{
	struct ahash_req *req = (struct ahash_req *)areq->data;
	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(req);
		return;
	}
	ahash_bounce_finish(req, err);
	// The caller's completion is back in place by now, so this calls the caller and not this
	// function again.
	req->base.complete(&req->base, err);
}

// The operation goes on without the caller: queued, or backlogged.
static bool ahash_pending(struct ahash_req *req, int err)
{
	// Without CRYPTO_REQ_MAY_BACKLOG, -EBUSY is a refusal: no completion will follow, so the
	// bounce must be undone at once.
	return err == -EINPROGRESS || (err == -EBUSY && (req->base.flags & CRYPTO_REQ_MAY_BACKLOG));
}

static int ahash_op_unaligned(struct ahash_req *req, int (*op)(struct ahash_req *))
{
	int err = ahash_bounce_start(req, ahash_op_unaligned_done);
	if (err)
		return err;
	err = op(req);
	// While the operation is pending the bounce belongs to the completion, which may already have
	// freed it.
	if (!ahash_pending(req, err))
		ahash_bounce_finish(req, err);
	return err;
}

static int crypto_ahash_op(struct ahash_req *req, int (*op)(struct ahash_req *))
{
	if ((unsigned long)req->result & crypto_ahash_alignmask(crypto_ahash_reqtfm(req)))
		return ahash_op_unaligned(req, op);
	return op(req);
}

extern "C" int crypto_ahash_final(struct ahash_req *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->final); }
EXPORT_SYMBOL_GPL(crypto_ahash_final);

extern "C" int crypto_ahash_finup(struct ahash_req *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->finup); }
EXPORT_SYMBOL_GPL(crypto_ahash_finup);

extern "C" int crypto_ahash_digest(struct ahash_req *req)
{
	return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->digest);
}
EXPORT_SYMBOL_GPL(crypto_ahash_digest);

// finup for drivers without one: update, then final, through a bounce.

static int ahash_def_finup_finish1(struct ahash_req *req, int err)
{
	// A failed update skips final, but the bounce still has to be undone.
	if (err)
		goto out;
	req->base.complete = ahash_op_unaligned_done; // the last stage is a bounced op's
	// This stage can run inside update's completion callback, where final must not sleep.
	req->base.flags &= ~CRYPTO_REQ_MAY_SLEEP;
	err = crypto_ahash_reqtfm(req)->final(req);
	if (ahash_pending(req, err))
		return err;
out:
	ahash_bounce_finish(req, err);
	return err;
}

// Takes over when update finishes asynchronously. If final then goes pending too,
// ahash_op_unaligned_done reports to the caller, so this returns without completing the request a
// second time.
static void ahash_def_finup_done1(struct crypto_async_req *areq, int err)
{
	struct ahash_req *req = (struct ahash_req *)areq->data;
	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(req);
		return;
	}
	err = ahash_def_finup_finish1(req, err);
	if (ahash_pending(req, err))
		return;
	req->base.complete(&req->base, err);
}

// Takes a bounce whatever the alignment of result, because it also needs the saved completion: two
// driver calls have to look like one operation to the caller.
static int ahash_def_finup(struct ahash_req *req)
{
	int err = ahash_bounce_start(req, ahash_def_finup_done1);
	if (err)
		return err;
	err = crypto_ahash_reqtfm(req)->update(req);
	if (ahash_pending(req, err))
		return err;
	return ahash_def_finup_finish1(req, err);
}

// The frontend.

static unsigned int crypto_ahash_extsize(struct crypto_alg *alg, const struct crypto_type *frontend)
{
	// A handle on an shash needs room only for a pointer to it; a native driver gets the context
	// size it declares.
	if (alg->alg_frontend != &crypto_ahash_type)
		return sizeof(struct crypto_shash *);
	return alg->alg_ctx_size;
}

static int crypto_ahash_init_handle(struct crypto_tfm *tfm)
{
	struct crypto_ahash *hash = __crypto_ahash_cast(tfm);
	hash->setkey = ahash_nosetkey;
	hash->export_state = ahash_no_export;
	hash->import_state = ahash_no_import;

	if (tfm->crt_alg->alg_frontend != &crypto_ahash_type)
		return crypto_init_shash_ops_async(tfm);

	struct ahash_alg *alg = __crypto_ahash_alg(tfm->crt_alg);
	hash->init = alg->init;
	hash->update = alg->update;
	hash->final = alg->final;
	// Only finup has a fallback built from other operations; init, update, final and digest are
	// copied as they are, so a driver must supply them.
	hash->finup = alg->finup ? alg->finup : ahash_def_finup;
	hash->digest = alg->digest;
	if (alg->setkey)
		hash->setkey = alg->setkey;
	if (alg->export_state)
		hash->export_state = alg->export_state;
	if (alg->import_state)
		hash->import_state = alg->import_state;
	return 0;
}

static void crypto_ahash_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : ahash\n");
	seq_printf(m, "async        : %s\n", alg->alg_flags & CRYPTO_FLAG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
	seq_printf(m, "digestsize   : %u\n", __crypto_hash_alg_head(alg)->digestsize);
}

// tfmsize is the offset of base, that is, the bytes of the handle that lie in front of the generic
// tfm.
extern "C" constinit const struct crypto_type crypto_ahash_type = {
	.extsize = crypto_ahash_extsize,
	.init_tfm = crypto_ahash_init_handle,
	.show = crypto_ahash_show,
	.type = CRYPTO_KIND_AHASH,
	.maskclear = (u32)~CRYPTO_KIND_MASK,
	.maskset = CRYPTO_KIND_AHASH_MASK,
	.tfmsize = __builtin_offsetof(struct crypto_ahash, base),
};
EXPORT_SYMBOL_GPL(crypto_ahash_type);

extern "C" struct crypto_ahash *crypto_alloc_ahash(const char *name, u32 type, u32 mask)
{
	return (struct crypto_ahash *)crypto_alloc_tfm(name, &crypto_ahash_type, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_alloc_ahash);

static int ahash_prepare_alg(struct ahash_alg *alg)
{
	struct crypto_alg *base = &alg->base;
	if (alg->digestsize > AHASH_MAX_SIZE || alg->statesize > AHASH_MAX_SIZE)
		return -EINVAL;
	// This pointer is what crypto_ahash_extsize and crypto_ahash_init_handle compare to tell a
	// native driver from an shash. Of the flags, only the kind bits are replaced.
	base->alg_frontend = &crypto_ahash_type;
	base->alg_flags = (base->alg_flags & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_AHASH;
	return 0;
}

extern "C" int crypto_register_ahash(struct ahash_alg *alg)
{
	int err = ahash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}
EXPORT_SYMBOL_GPL(crypto_register_ahash);

extern "C" int crypto_unregister_ahash(struct ahash_alg *alg) { return crypto_unregister_alg(&alg->base); }
EXPORT_SYMBOL_GPL(crypto_unregister_ahash);

// alg->base must be the alg member of a crypto_instance; container_of steps back from it, so a
// standalone ahash_alg must not be passed.
extern "C" int ahash_register_instance(struct crypto_template *tmpl, struct ahash_alg *alg)
{
	int err = ahash_prepare_alg(alg);
	return err ? err : crypto_register_instance(tmpl, container_of(&alg->base, struct crypto_instance, alg));
}
EXPORT_SYMBOL_GPL(ahash_register_instance);

extern "C" void ahash_free_instance(struct crypto_instance *inst)
{
	// The spawn lives in the instance's context and must be dropped before that memory goes. The
	// block is freed through its ahash_alg, not through inst.
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	kfree(ahash_instance_alg(inst));
}
EXPORT_SYMBOL_GPL(ahash_free_instance);

extern "C" int crypto_init_ahash_spawn(struct crypto_spawn *spawn, struct hash_alg_head *alg,
				       struct crypto_instance *inst)
{
	return crypto_init_spawn2(spawn, &alg->base, inst, &crypto_ahash_type);
}
EXPORT_SYMBOL_GPL(crypto_init_ahash_spawn);

extern "C" struct hash_alg_head *ahash_attr_alg(struct crypto_attr *attr, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_attr_alg2(attr, &crypto_ahash_type, type, mask);
	return IS_ERR(alg) ? ERR_CAST<struct hash_alg_head>(alg) : __crypto_hash_alg_head(alg);
}
EXPORT_SYMBOL_GPL(ahash_attr_alg);
