// crypto/blkcipher.cpp: the synchronous block cipher kind and the block walk.
// A blkcipher transform is called directly with a descriptor, or serves
// ablkcipher requests at once. The walk hands the cipher mapped, aligned,
// block-multiple steps, bouncing whatever alignment or a page or entry
// boundary would split.
#include <orvane/crypto/skcipher.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include "kinds_internal.h"

// Cuts a request over two scatterlists into steps that a cipher can process, and wraps such
// ciphers in a transform type with a synchronous and an asynchronous face. blkcipher_walk_first
// prepares the walk, blkcipher_walk_next picks a mapped, copied or bounced step, and
// blkcipher_walk_done finishes that step and starts the next. walk->nbytes drives the caller's
// loop: it is the size of the current step, and zero ends the loop on success and error alike. The
// flags set when a step is chosen tell blkcipher_walk_done how to undo it.
static inline bool scatterwalk_aligned(const struct scatterwalk_pos *walk, unsigned int alignmask)
{
	return !(walk->offset & alignmask);
}

static inline void blkcipher_map_src(struct blkcipher_walk *walk)
{
	walk->src.virt.addr = (u8 *)scatterwalk_map(&walk->in, 0);
}
static inline void blkcipher_map_dst(struct blkcipher_walk *walk)
{
	walk->dst.virt.addr = (u8 *)scatterwalk_map(&walk->out, 1);
}
static inline void blkcipher_unmap_src(struct blkcipher_walk *walk) { scatterwalk_unmap(walk->src.virt.addr, 0); }
static inline void blkcipher_unmap_dst(struct blkcipher_walk *walk) { scatterwalk_unmap(walk->dst.virt.addr, 1); }

// A place for len bytes at start that does not straddle a page: start, or
// the start of the last page the range touches.
static inline u8 *blkcipher_get_spot(u8 *start, unsigned int len)
{
	// With 4096-byte pages, 8 bytes at offset 4092 end at 4099, so the spot moves up to 4096. At
	// offset 4080 they end at 4087 and start is kept. The range must not be longer than a page.
	u8 *end_page = (u8 *)(((unsigned long)(start + len - 1)) & PAGE_MASK);
	return start > end_page ? start : end_page;
}

static int blkcipher_walk_next(struct blkcipher_call *desc, struct blkcipher_walk *walk);

static unsigned int blkcipher_done_slow(struct blkcipher_walk *walk, unsigned int alignmask, unsigned int bsize)
{
	// Finds the destination spot again from walk->buffer instead of storing it, so these two steps
	// must match those in blkcipher_next_slow exactly.
	u8 *addr = crypto_ptr_align(walk->buffer, alignmask);
	addr = blkcipher_get_spot(addr, bsize);
	// The copy also moves walk->out forward, which is why no advance follows as it does in
	// blkcipher_done_fast.
	scatterwalk_copychunks(addr, &walk->out, bsize, 1);
	return bsize;
}

static unsigned int blkcipher_done_fast(struct blkcipher_walk *walk, unsigned int n)
{
	// A copied step left its result in walk->page, and the real destination is mapped only now. A
	// mapped step has just its mappings to release, the destination first if it has one of its
	// own. A physical step mapped nothing.
	if (walk->flags & BLKCIPHER_WALK_COPY) {
		blkcipher_map_dst(walk);
		memcpy(walk->dst.virt.addr, walk->page, n);
		blkcipher_unmap_dst(walk);
	} else if (!(walk->flags & BLKCIPHER_WALK_PHYS)) {
		if (walk->flags & BLKCIPHER_WALK_DIFF)
			blkcipher_unmap_dst(walk);
		blkcipher_unmap_src(walk);
	}
	// Only the processed bytes are passed over, so a remainder the cipher left is offered again in
	// the next step.
	scatterwalk_advance(&walk->in, n);
	scatterwalk_advance(&walk->out, n);
	return n;
}

// A zero or positive err is the number of bytes of this step the cipher left undone; a negative
// one aborts the walk. Returns the error of the next step, or the final result once nothing
// remains.
extern "C" int blkcipher_walk_done(struct blkcipher_call *desc, struct blkcipher_walk *walk, int err)
{
	struct crypto_blkcipher *tfm = desc->tfm;
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);
	unsigned int nbytes = 0;

	if (err >= 0) {
		// With 8-byte blocks and a step of 20 bytes the cipher does 16 and passes 4, so n is 16
		// and the last 4 bytes stay in the total.
		unsigned int n = walk->nbytes - err;
		if (!(walk->flags & BLKCIPHER_WALK_SLOW)) {
			n = blkcipher_done_fast(walk, n);
		} else if (WARN_ON(err)) {
			// A slow step is one block; leaving part of it is a caller bug.
			err = -EINVAL;
			goto end;
		} else {
			n = blkcipher_done_slow(walk, alignmask, n);
		}
		nbytes = walk->total - n;
		// err held the remainder until here; a completed walk has to return zero.
		err = 0;
	}
end:
	scatterwalk_done(&walk->in, 0, nbytes);
	scatterwalk_done(&walk->out, 1, nbytes);
	walk->total = nbytes;
	walk->nbytes = nbytes;

	// More data: the next step overwrites walk->nbytes with its own size. The clean-up below runs
	// once, at the end of the walk or on an error.
	if (nbytes) {
		crypto_yield(desc->flags);
		return blkcipher_walk_next(desc, walk);
	}

	// The cipher chained on the aligned copy, so the caller sees the updated IV only through this
	// copy back. It must come before walk->buffer, which holds the copy, is freed.
	if (walk->iv != desc->info)
		memcpy(desc->info, walk->iv, crypto_blkcipher_ivsize(tfm));
	// blkcipher_next_slow may have borrowed the page as its buffer; the test keeps it from being
	// freed twice.
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_page((unsigned long)walk->page);
	return err;
}
EXPORT_SYMBOL_GPL(blkcipher_walk_done);

// One block through the bounce buffer: its destination spot first, the
// source spot an aligned block further.
static int blkcipher_next_slow(struct blkcipher_call *desc, struct blkcipher_walk *walk, unsigned int bsize,
			       unsigned int alignmask)
{
	unsigned int aligned_bsize = ALIGN(bsize, alignmask + 1);

	// An existing buffer is reused, be it from an earlier slow step or from blkcipher_copy_iv,
	// whose layout leaves room for both spots.
	if (!walk->buffer)
		walk->buffer = (u8 *)walk->page;
	if (!walk->buffer) {
		// Two blocks plus the furthest one spot can jump to reach a page start. For 8-byte blocks
		// and an align mask of 3 that is 8 + 8 + 4 = 20 bytes, before the slack for aligning the
		// buffer itself.
		unsigned int n = aligned_bsize * 3 - (alignmask + 1) + crypto_align_slack(alignmask);
		walk->buffer = (u8 *)kmalloc(n, GFP_ATOMIC);
		if (!walk->buffer)
			return blkcipher_walk_done(desc, walk, -ENOMEM);
	}

	walk->dst.virt.addr = crypto_ptr_align(walk->buffer, alignmask);
	walk->dst.virt.addr = blkcipher_get_spot(walk->dst.virt.addr, bsize);
	walk->src.virt.addr = blkcipher_get_spot(walk->dst.virt.addr + aligned_bsize, bsize);
	scatterwalk_copychunks(walk->src.virt.addr, &walk->in, bsize, 0);
	walk->nbytes = bsize;
	// Source and destination spots differ in such a step, and blkcipher_walk_done refuses a
	// remainder for it.
	walk->flags |= BLKCIPHER_WALK_SLOW;
	return 0;
}

// Source and destination both become the page, so the cipher works in place on the copy. The step
// never exceeds a page, as it was clamped to one before.
static int blkcipher_next_copy(struct blkcipher_walk *walk)
{
	u8 *tmp = (u8 *)walk->page;
	blkcipher_map_src(walk);
	memcpy(tmp, walk->src.virt.addr, walk->nbytes);
	blkcipher_unmap_src(walk);
	walk->src.virt.addr = tmp;
	walk->dst.virt.addr = tmp;
	return 0;
}

static int blkcipher_next_fast(struct blkcipher_walk *walk)
{
	walk->src.phys.page = scatterwalk_page(&walk->in);
	walk->src.phys.offset = offset_in_page(walk->in.offset);
	walk->dst.phys.page = scatterwalk_page(&walk->out);
	walk->dst.phys.offset = offset_in_page(walk->out.offset);
	// A physical walk ends here with pages and offsets only; nothing is mapped, and
	// blkcipher_done_fast unmaps nothing.
	if (walk->flags & BLKCIPHER_WALK_PHYS)
		return 0;

	// The same page and offset on both sides means an in-place request: one mapping serves both,
	// and ciphers can tell by comparing the addresses.
	bool same = walk->src.phys.page == walk->dst.phys.page && walk->src.phys.offset == walk->dst.phys.offset;
	blkcipher_map_src(walk);
	walk->dst.virt.addr = walk->src.virt.addr;
	if (!same) {
		walk->flags |= BLKCIPHER_WALK_DIFF;
		blkcipher_map_dst(walk);
	}
	return 0;
}

static int blkcipher_walk_next(struct blkcipher_call *desc, struct blkcipher_walk *walk)
{
	struct crypto_blkcipher *tfm = desc->tfm;
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);
	unsigned int n = walk->total;
	int err;

	// Tested against the cipher's own block size, not walk->blocksize, which
	// blkcipher_walk_virt_block may set larger. Data ending in a partial block therefore fails
	// here, after the whole blocks before it were processed.
	if (n < crypto_blkcipher_blocksize(tfm)) {
		desc->flags |= CRYPTO_RES_BAD_BLOCK_LEN;
		return blkcipher_walk_done(desc, walk, -EINVAL);
	}

	// These three describe a single step and must not leak into the next; the physical flag
	// belongs to the whole walk.
	walk->flags &= ~(BLKCIPHER_WALK_SLOW | BLKCIPHER_WALK_COPY | BLKCIPHER_WALK_DIFF);
	if (!scatterwalk_aligned(&walk->in, alignmask) || !scatterwalk_aligned(&walk->out, alignmask)) {
		walk->flags |= BLKCIPHER_WALK_COPY;
		if (!walk->page) {
			walk->page = (void *)__get_free_page(GFP_ATOMIC);
			if (!walk->page)
				n = 0;
		}
	}

	// A walk in larger units may have a shorter tail: with a unit of 64 and 16 bytes left, the
	// tail of 16 is accepted as a step.
	unsigned int bsize = min(walk->blocksize, n);
	// The step ends at the nearer page or entry boundary of the two lists.
	n = scatterwalk_clamp(&walk->in, n);
	n = scatterwalk_clamp(&walk->out, n);

	// A unit crosses a boundary. With 4 bytes left on the source page and 8-byte blocks, n is 4
	// and the block goes through the bounce buffer.
	if (n < bsize) {
		err = blkcipher_next_slow(desc, walk, bsize, alignmask);
		goto set_phys_lowmem;
	}

	walk->nbytes = n;
	if (walk->flags & BLKCIPHER_WALK_COPY) {
		err = blkcipher_next_copy(walk);
		goto set_phys_lowmem;
	}
	return blkcipher_next_fast(walk);

set_phys_lowmem:
	// A physical walk reports the bounce or copy memory as page and offset.
	if (!err && (walk->flags & BLKCIPHER_WALK_PHYS)) {
		u8 *src = walk->src.virt.addr, *dst = walk->dst.virt.addr;
		walk->src.phys.page = virt_to_page(src);
		walk->src.phys.offset = offset_in_page(src);
		walk->dst.phys.page = virt_to_page(dst);
		walk->dst.phys.offset = offset_in_page(dst);
	}
	return err;
}

// The caller's IV is misaligned: work on an aligned copy after the two
// block spots the slow step may use, and copy it back at the end.
static int blkcipher_copy_iv(struct blkcipher_walk *walk, struct crypto_blkcipher *tfm, unsigned int alignmask)
{
	unsigned int bs = walk->blocksize;
	unsigned int ivsize = crypto_blkcipher_ivsize(tfm);
	unsigned int aligned_bs = ALIGN(bs, alignmask + 1);
	// Two block spots, the IV, and the furthest a spot can jump to a page start. With 8-byte block
	// and IV and an align mask of 3: 16 + 8 + 8 - 4 = 28 bytes, plus the slack added next.
	unsigned int size = aligned_bs * 2 + ivsize + max(aligned_bs, ivsize) - (alignmask + 1);
	size += crypto_align_slack(alignmask);

	walk->buffer = (u8 *)kmalloc(size, GFP_ATOMIC);
	if (!walk->buffer)
		return -ENOMEM;
	u8 *iv = crypto_ptr_align(walk->buffer, alignmask);
	// Follows the placement in blkcipher_next_slow for destination and source, so that a slow step
	// sharing this buffer cannot overwrite the IV behind them.
	iv = blkcipher_get_spot(iv, bs) + aligned_bs;
	iv = blkcipher_get_spot(iv, bs) + aligned_bs;
	iv = blkcipher_get_spot(iv, ivsize);
	walk->iv = (u8 *)memcpy(iv, walk->iv, ivsize);
	return 0;
}

// The caller has set up both lists, the total and the flags. The buffer, page and IV pointers are
// set here, after the return for an empty request, so blkcipher_walk_done must not be called for
// one.
static int blkcipher_walk_first(struct blkcipher_call *desc, struct blkcipher_walk *walk)
{
	struct crypto_blkcipher *tfm = desc->tfm;
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);

	// Callers loop while the step size is non-zero: an early error must
	// leave it zero.
	walk->nbytes = 0;
	if (WARN_ON_ONCE(in_irq()))
		return -EDEADLK;

	walk->nbytes = walk->total;
	if (!walk->total)
		return 0;

	walk->buffer = nullptr;
	walk->page = nullptr;
	walk->iv = (u8 *)desc->info;
	if ((unsigned long)walk->iv & alignmask) {
		int err = blkcipher_copy_iv(walk, tfm, alignmask);
		if (err) {
			// Set back to zero because it already held the total, which would send the caller into
			// its loop.
			walk->nbytes = 0;
			return err;
		}
	}

	scatterwalk_start(&walk->in, walk->in.sg);
	scatterwalk_start(&walk->out, walk->out.sg);
	return blkcipher_walk_next(desc, walk);
}

extern "C" int blkcipher_walk_virt(struct blkcipher_call *desc, struct blkcipher_walk *walk)
{
	walk->flags &= ~BLKCIPHER_WALK_PHYS;
	walk->blocksize = crypto_blkcipher_blocksize(desc->tfm);
	return blkcipher_walk_first(desc, walk);
}
EXPORT_SYMBOL_GPL(blkcipher_walk_virt);

// For callers that want pages and offsets instead of mapped addresses; bounced and copied steps
// are converted to that form too.
extern "C" int blkcipher_walk_phys(struct blkcipher_call *desc, struct blkcipher_walk *walk)
{
	walk->flags |= BLKCIPHER_WALK_PHYS;
	walk->blocksize = crypto_blkcipher_blocksize(desc->tfm);
	return blkcipher_walk_first(desc, walk);
}
EXPORT_SYMBOL_GPL(blkcipher_walk_phys);

// Steps are kept to at least blocksize bytes while that much data remains, for ciphers that work
// on several blocks at a time.
extern "C" int blkcipher_walk_virt_block(struct blkcipher_call *desc, struct blkcipher_walk *walk,
					 unsigned int blocksize)
{
	walk->flags &= ~BLKCIPHER_WALK_PHYS;
	walk->blocksize = blocksize;
	return blkcipher_walk_first(desc, walk);
}
EXPORT_SYMBOL_GPL(blkcipher_walk_virt_block);

// The transform.

static int blkcipher_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	struct blkcipher_alg *cipher = &tfm->crt_alg->alg_u.blkcipher;
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		tfm->crt_flags |= CRYPTO_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	// Only a key address with bits of the align mask set takes the detour; an aligned key goes
	// straight to the cipher.
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);
	if ((unsigned long)key & alignmask)
		return crypto_setkey_bounced(tfm, cipher->setkey, key, keylen, alignmask, keylen + alignmask, GFP_ATOMIC);
	return cipher->setkey(tfm, key, keylen);
}

// The asynchronous face: requests complete inside the call.

extern "C" int blkcipher_async_setkey(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	return blkcipher_setkey(crypto_ablkcipher_tfm(tfm), key, keylen);
}

// The descriptor can live on the stack because the cipher is done when the call returns. It shares
// req->info, so the updated IV lands in the caller's buffer.
static int blkcipher_async_crypt(struct ablkcipher_req *req, bool enc)
{
	struct crypto_tfm *tfm = req->base.tfm;
	struct blkcipher_alg *alg = &tfm->crt_alg->alg_u.blkcipher;
	struct blkcipher_call desc = {
		.tfm = __crypto_blkcipher_cast(tfm),
		.info = req->info,
		.flags = req->base.flags,
	};
	return (enc ? alg->encrypt : alg->decrypt)(&desc, req->dst, req->src, req->nbytes);
}

extern "C" int blkcipher_async_encrypt(struct ablkcipher_req *req) { return blkcipher_async_crypt(req, true); }
extern "C" int blkcipher_async_decrypt(struct ablkcipher_req *req) { return blkcipher_async_crypt(req, false); }

// Without an IV there is nothing to generate: plain encryption serves.
extern "C" int skcipher_null_givencrypt(struct givcipher_req *req) { return crypto_ablkcipher_encrypt(&req->creq); }
extern "C" int skcipher_null_givdecrypt(struct givcipher_req *req) { return crypto_ablkcipher_decrypt(&req->creq); }

// A mask with all kind bits set asks for exactly this kind and gets the synchronous face; any
// looser mask gets the asynchronous one.
static bool blkcipher_sync_face(u32 mask) { return (mask & CRYPTO_KIND_MASK) == CRYPTO_KIND_MASK; }

static unsigned int crypto_blkcipher_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	struct blkcipher_alg *cipher = &alg->alg_u.blkcipher;
	unsigned int len = alg->alg_ctx_size;
	// The synchronous face keeps an IV behind the context. A context of 10 bytes with an align
	// mask of 3 and an 8-byte IV needs 12 + 8 = 20 bytes.
	if (blkcipher_sync_face(mask) && cipher->ivsize) {
		len = ALIGN(len, (unsigned long)alg->alg_align_mask + 1);
		len += cipher->ivsize;
	}
	return len;
}

static int crypto_init_blkcipher_ops_async(struct crypto_tfm *tfm)
{
	struct ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	struct blkcipher_alg *alg = &tfm->crt_alg->alg_u.blkcipher;

	crt->setkey = blkcipher_async_setkey;
	crt->encrypt = blkcipher_async_encrypt;
	crt->decrypt = blkcipher_async_decrypt;
	// A cipher with an IV gets no generator here, and both pointers stay as they were.
	if (!alg->ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

static int crypto_init_blkcipher_ops_sync(struct crypto_tfm *tfm)
{
	struct blkcipher_tfm *crt = &tfm->crt_u.blkcipher;
	struct blkcipher_alg *alg = &tfm->crt_alg->alg_u.blkcipher;
	unsigned long align = crypto_tfm_alg_alignmask(tfm) + 1;

	crt->setkey = blkcipher_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	// Must agree with crypto_blkcipher_ctxsize: the aligned context, its size rounded up, then the
	// IV. The slack for aligning the start comes from crypto_ctxsize. Without an IV the pointer
	// has no room behind it.
	unsigned long addr = ALIGN((unsigned long)crypto_tfm_ctx(tfm), align);
	addr += ALIGN((unsigned long)tfm->crt_alg->alg_ctx_size, align);
	crt->iv = (void *)addr;
	return 0;
}

static int crypto_init_blkcipher_ops(struct crypto_tfm *tfm, u32 type, u32 mask)
{
	// With 4096-byte pages the limit is 512 bytes.
	if (tfm->crt_alg->alg_u.blkcipher.ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	if (blkcipher_sync_face(mask))
		return crypto_init_blkcipher_ops_sync(tfm);
	return crypto_init_blkcipher_ops_async(tfm);
}

static void crypto_blkcipher_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct blkcipher_alg *cipher = &alg->alg_u.blkcipher;
	seq_printf(m, "type         : blkcipher\n");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
	seq_printf(m, "min keysize  : %u\n", cipher->min_keysize);
	seq_printf(m, "max keysize  : %u\n", cipher->max_keysize);
	seq_printf(m, "ivsize       : %u\n", cipher->ivsize);
	seq_printf(m, "geniv        : %s\n", cipher->geniv ? cipher->geniv : "<default>");
}

// Has no extsize or init_tfm, so crypto_create_tfm refuses this kind and its transforms come from
// __crypto_alloc_tfm.
extern "C" constinit const struct crypto_type crypto_blkcipher_type = {
	.ctxsize = crypto_blkcipher_ctxsize,
	.init = crypto_init_blkcipher_ops,
	.show = crypto_blkcipher_show,
};
EXPORT_SYMBOL_GPL(crypto_blkcipher_type);
