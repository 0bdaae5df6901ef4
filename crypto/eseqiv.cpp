// crypto/eseqiv.cpp: the "eseqiv" IV generator. The IV of a request is its
// 64-bit sequence number encrypted, as the request's first block, under a
// per-transform random salt used as the chaining IV: the generated IV is the
// first ciphertext block, and the data follows it in the same encryption.
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/crypto/rng.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/scatterlist.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/page-flags.h>
#include "algs_internal.h"

namespace {

// A generated-IV request becomes one longer encryption request for the wrapped cipher, with a
// sequence-number block in front of the caller's data. Creating an instance takes a reference on
// the default random generator and installs a first-use givencrypt, which draws the salt under the
// lock and then switches the transform to the regular path. That path builds its scatterlists and
// sub-request inside the request context, at the offset eseqiv_init computed. If neither data list
// starts right behind req->giv, the block is encrypted in a private buffer and copied to req->giv
// on success.
struct eseqiv_request_ctx {
	struct sg_entry src[2];
	struct sg_entry dst[2];
	// then the tail: an aligned IV buffer and, at reqoff, the sub-request
};

// The lock covers the salt draw and the switch of givencrypt; eseqiv_givencrypt itself reads the
// salt without it.
struct eseqiv_ctx {
	spinlock_t lock;
	// Counted from the end of eseqiv_request_ctx, not from its start.
	unsigned int reqoff;
	// then the salt
};

inline u8 *req_tail(eseqiv_request_ctx *reqctx)
{
	return (u8 *)(reqctx + 1);
}

inline u8 *ctx_salt(eseqiv_ctx *ctx)
{
	return (u8 *)(ctx + 1);
}

inline u8 *private_iv(struct crypto_ablkcipher *geniv, eseqiv_request_ctx *reqctx)
{
	return (u8 *)ALIGN((uintptr_t)req_tail(reqctx), (uintptr_t)crypto_ablkcipher_alignmask(geniv) + 1);
}

// Must run only after a successful encryption: until then the private buffer holds the plain
// sequence number.
void eseqiv_copy_iv(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	eseqiv_request_ctx *reqctx = (eseqiv_request_ctx *)ablkcipher_request_ctx(&req->creq);

	memcpy(req->giv, private_iv(geniv, reqctx), crypto_ablkcipher_ivsize(geniv));
}

// Installed only when the private buffer is in use. Any nonzero err, -EINPROGRESS included, is
// passed on without a copy.
void eseqiv_complete(struct crypto_async_req *base, int err)
{
	struct givcipher_req *req = (struct givcipher_req *)base->data;

	if (!err)
		eseqiv_copy_iv(req);
	req->creq.base.complete(&req->creq.base, err);
}

// head[0] is the IV block; the caller's list follows it, merged into the
// first entry when its data lies right behind the IV.
void eseqiv_chain(struct sg_entry *head, struct sg_entry *sg, bool merge)
{
	if (merge) {
		head->length += sg->length;
		sg = sg_next(sg);
	}
	// The second entry of head is spent on the link. If the merge used up the caller's only entry,
	// nothing is left to link and head[0] becomes the last one.
	if (sg)
		sg_chain(head, 2, sg);
	else
		sg_mark_end(head);
}

// A highmem page yields null, which never matches giv + ivsize, so such data is chained and not
// merged.
u8 *direct_address(struct sg_entry *sg)
{
	struct page *page = sg_page(sg);
	if (PageHighMem(page))
		return nullptr;
	return (u8 *)page_address(page) + sg->offset;
}

int eseqiv_givencrypt(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	eseqiv_ctx *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	eseqiv_request_ctx *reqctx = (eseqiv_request_ctx *)ablkcipher_request_ctx(&req->creq);
	struct ablkcipher_req *subreq = (struct ablkcipher_req *)(req_tail(reqctx) + ctx->reqoff);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);
	crypto_completion_t complete = req->creq.base.complete;
	void *data = req->creq.base.data;
	struct sg_entry *osrc = req->creq.src, *odst = req->creq.dst, *dst;
	u8 *giv = req->giv;
	u8 *vsrc = direct_address(osrc);
	u8 *vdst = direct_address(odst);
	unsigned int len;
	be64 seq;
	int err;

	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));

	// One adjacent list is enough to keep the IV in place: with ivsize 16 and giv at 0x1000, data
	// at 0x1010 in either list does it.
	if (vsrc != giv + ivsize && vdst != giv + ivsize) {
		giv = private_iv(geniv, reqctx);
		complete = eseqiv_complete;
		data = req;
	}
	ablkcipher_request_set_callback(subreq, req->creq.base.flags, complete, data);

	sg_init_table(reqctx->src, 2);
	sg_set_page(reqctx->src, virt_to_page(giv), ivsize, offset_in_page(giv));
	eseqiv_chain(reqctx->src, osrc, vsrc == giv + ivsize);
	dst = reqctx->src;
	if (osrc != odst) {
		sg_init_table(reqctx->dst, 2);
		sg_set_page(reqctx->dst, virt_to_page(giv), ivsize, offset_in_page(giv));
		eseqiv_chain(reqctx->dst, odst, vdst == giv + ivsize);
		dst = reqctx->dst;
	}
	ablkcipher_request_set_crypt(subreq, reqctx->src, dst, req->creq.nbytes + ivsize, req->creq.info);

	memcpy(req->creq.info, ctx_salt(ctx), ivsize);
	len = ivsize;
	// The number is right-aligned and big-endian: for ivsize 16 and seq 5, bytes 0 to 14 are zero
	// and byte 15 is 5. An IV shorter than 8 bytes takes the low-order bytes of seq.
	if (ivsize > sizeof(u64)) {
		memset(giv, 0, ivsize - sizeof(u64));
		len = sizeof(u64);
	}
	seq = cpu_to_be64(req->seq);
	memcpy(giv + ivsize - len, (const u8 *)&seq + sizeof(seq) - len, len);

	err = crypto_ablkcipher_encrypt(subreq);
	// An asynchronous -EINPROGRESS leaves here too, and eseqiv_complete does the copy later; the
	// copy below serves synchronous success.
	if (err)
		return err;
	if (giv != req->giv)
		eseqiv_copy_iv(req);
	return 0;
}

// As with chainiv, the operation switches only after a successful draw.
int eseqiv_givencrypt_first(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	eseqiv_ctx *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = 0;

	spin_lock_bh(&ctx->lock);
	// Checked again under the lock, because several requests can enter before the switch. A second
	// draw would change the salt under a request already using it.
	if (crypto_ablkcipher_crt(geniv)->givencrypt == eseqiv_givencrypt_first) {
		err = crypto_rng_get_bytes(crypto_default_rng, ctx_salt(ctx), crypto_ablkcipher_ivsize(geniv));
		if (!err)
			crypto_ablkcipher_crt(geniv)->givencrypt = eseqiv_givencrypt;
	}
	spin_unlock_bh(&ctx->lock);
	if (err)
		return err;
	return eseqiv_givencrypt(req);
}

int eseqiv_init(struct crypto_tfm *tfm)
{
	struct crypto_ablkcipher *geniv = __crypto_ablkcipher_cast(tfm);
	eseqiv_ctx *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	// The request context is taken to be 8-aligned, so only alignment beyond 8 needs padding: a
	// mask of 15 adds 8 bytes, a mask of 7 adds none.
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm) & ~7UL;
	unsigned int base = sizeof(eseqiv_request_ctx);
	unsigned int reqsize;

	spin_lock_init(&ctx->lock);
	reqsize = ALIGN(base + alignmask + crypto_ablkcipher_ivsize(geniv), 8);
	ctx->reqoff = reqsize - base;
	tfm->crt_u.ablkcipher.reqsize = reqsize + sizeof(struct ablkcipher_req);
	return skcipher_geniv_init(tfm);
}

extern struct crypto_template eseqiv_tmpl;

struct crypto_instance *eseqiv_alloc(struct crypto_attr **tb)
{
	struct crypto_instance *inst;
	int err = crypto_get_default_rng();

	if (err)
		return (struct crypto_instance *)ERR_PTR(err);
	inst = skcipher_geniv_alloc(&eseqiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	// The IV travels as exactly one cipher block, so the two sizes must agree.
	if (inst->alg.alg_u.ablkcipher.ivsize != inst->alg.alg_block_size) {
		skcipher_geniv_free(inst);
		crypto_put_default_rng();
		return (struct crypto_instance *)ERR_PTR(-EINVAL);
	}
	inst->alg.alg_u.ablkcipher.givencrypt = eseqiv_givencrypt_first;
	inst->alg.alg_init_hook = eseqiv_init;
	inst->alg.alg_exit_hook = skcipher_geniv_exit;
	inst->alg.alg_ctx_size = sizeof(eseqiv_ctx) + inst->alg.alg_u.ablkcipher.ivsize;
	return inst;
}

void eseqiv_free(struct crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

constinit struct crypto_template eseqiv_tmpl = {
	.tmpl_list_link = LIST_HEAD_INIT(eseqiv_tmpl.tmpl_list_link),
	.alloc = eseqiv_alloc,
	.free = eseqiv_free,
	.name = "eseqiv",
};

} // namespace

int eseqiv_module_init(void)
{
	return crypto_register_template(&eseqiv_tmpl);
}

void eseqiv_module_exit(void)
{
	crypto_unregister_template(&eseqiv_tmpl);
}
