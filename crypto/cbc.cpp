// crypto/cbc.cpp: the "cbc" template, cipher-block chaining over any
// single-block cipher, as a synchronous block cipher.
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/slab.h>
#include "algs_internal.h"
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/string.h>

namespace {

// Builds a chained block cipher out of a single-block one. cbc_alloc describes the new algorithm
// from the cipher it wraps, and cbc_init_tfm gives each transform its own child cipher, kept in
// this context. cbc_crypt lets the block walk cut the data into steps and passes each to one of
// four loops, by direction and by whether source and destination coincide. Between steps the chain
// lives in walk->iv: each loop must leave the last ciphertext block there and return the bytes it
// did not process.
struct cbc_ctx {
	struct crypto_cipher *child;
};

// Block sizes are at most 512 bytes (registration refuses more).
constexpr unsigned int CBC_MAX_BLOCK = 512;

typedef void (*block_fn)(struct crypto_tfm *, u8 *, const u8 *);

int cbc_setkey(struct crypto_tfm *parent, const u8 *key, unsigned int keylen)
{
	cbc_ctx *ctx = (cbc_ctx *)crypto_tfm_ctx(parent);
	struct crypto_tfm *child = crypto_cipher_tfm(ctx->child);

	// Request flags go down to the child before the key is set, and its result flags come back up
	// even on failure, so the caller learns why a key was refused.
	child->crt_flags = (child->crt_flags & ~CRYPTO_REQ_MASK) | (parent->crt_flags & CRYPTO_REQ_MASK);
	int err = crypto_cipher_setkey(ctx->child, key, keylen);
	parent->crt_flags |= child->crt_flags & CRYPTO_RES_MASK;
	return err;
}

unsigned int encrypt_segment(struct blkcipher_walk *walk, struct crypto_tfm *tfm, block_fn fn,
			     unsigned int bs)
{
	unsigned int nbytes = walk->nbytes;
	const u8 *src = walk->src.virt.addr;
	u8 *dst = walk->dst.virt.addr;
	u8 *iv = walk->iv;

	do {
		// walk->iv serves as the work buffer: it takes the XOR, feeds the cipher and then receives
		// the new ciphertext. The source is only read.
		crypto_xor(iv, src, bs);
		fn(tfm, dst, iv);
		memcpy(iv, dst, bs);
		src += bs;
		dst += bs;
	} while ((nbytes -= bs) >= bs);
	return nbytes;
}

unsigned int encrypt_inplace(struct blkcipher_walk *walk, struct crypto_tfm *tfm, block_fn fn,
			     unsigned int bs)
{
	unsigned int nbytes = walk->nbytes;
	u8 *src = walk->src.virt.addr;
	u8 *iv = walk->iv;

	do {
		crypto_xor(src, iv, bs);
		fn(tfm, src, src);
		// Points at the ciphertext just written instead of copying it for each block. Only the
		// last one is copied, after the loop, since walk->iv must outlive the step's mapping.
		iv = src;
		src += bs;
	} while ((nbytes -= bs) >= bs);
	memcpy(walk->iv, iv, bs);
	return nbytes;
}

unsigned int decrypt_segment(struct blkcipher_walk *walk, struct crypto_tfm *tfm, block_fn fn,
			     unsigned int bs)
{
	unsigned int nbytes = walk->nbytes;
	const u8 *src = walk->src.virt.addr;
	u8 *dst = walk->dst.virt.addr;
	const u8 *iv = walk->iv;

	do {
		fn(tfm, dst, src);
		crypto_xor(dst, iv, bs);
		// The source keeps its ciphertext here, so the previous block can be used where it lies
		// and the loop can run forwards.
		iv = src;
		src += bs;
		dst += bs;
	} while ((nbytes -= bs) >= bs);
	memcpy(walk->iv, iv, bs);
	return nbytes;
}

// In place the ciphertext each block needs is overwritten by its own
// decryption, so walk backwards from the last block.
unsigned int decrypt_inplace(struct blkcipher_walk *walk, struct crypto_tfm *tfm, block_fn fn,
			     unsigned int bs)
{
	unsigned int nbytes = walk->nbytes;
	// Start of the last whole block: for 20 bytes and 8-byte blocks (20 - 8) & ~7 = 8, leaving the
	// final 4 bytes alone. This needs a block size that is a power of two and at least one whole
	// block.
	u8 *src = walk->src.virt.addr + ((nbytes - bs) & ~(bs - 1));
	alignas(8) u8 next_iv[CBC_MAX_BLOCK];

	// The last ciphertext block is the next step's IV and is overwritten first, so it is saved
	// before the loop.
	memcpy(next_iv, src, bs);
	for (;;) {
		fn(tfm, src, src);
		if ((nbytes -= bs) < bs)
			break;
		// The block before is still ciphertext, because the loop has not reached it yet.
		crypto_xor(src, src - bs, bs);
		src -= bs;
	}
	// The first block of the step has no predecessor in it and takes the IV from the step before,
	// which must be used before it is replaced.
	crypto_xor(src, walk->iv, bs);
	memcpy(walk->iv, next_iv, bs);
	return nbytes;
}

int cbc_crypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src,
	      unsigned int nbytes, bool enc)
{
	cbc_ctx *ctx = (cbc_ctx *)crypto_blkcipher_ctx(desc->tfm);
	struct crypto_tfm *child = crypto_cipher_tfm(ctx->child);
	const struct cipher_alg *calg = &child->crt_alg->alg_u.cipher;
	// Called directly for each block, without the child's own alignment handling. The align mask
	// cbc_alloc copies from the cipher makes the walk deliver suitable addresses.
	block_fn fn = enc ? calg->encrypt : calg->decrypt;
	unsigned int bs = crypto_tfm_alg_blocksize(child);
	struct blkcipher_walk walk;

	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	// A failed start leaves walk.nbytes at zero, so the loop is skipped and err returned.
	while ((nbytes = walk.nbytes)) {
		// Decided anew for each step: a copied step is in place even when the request is not, and
		// a bounced step has separate spots even when the request is in place.
		bool inplace = walk.src.virt.addr == walk.dst.virt.addr;
		if (enc)
			nbytes = inplace ? encrypt_inplace(&walk, child, fn, bs) : encrypt_segment(&walk, child, fn, bs);
		else
			nbytes = inplace ? decrypt_inplace(&walk, child, fn, bs) : decrypt_segment(&walk, child, fn, bs);
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	return err;
}

int cbc_encrypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes)
{
	return cbc_crypt(desc, dst, src, nbytes, true);
}

int cbc_decrypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes)
{
	return cbc_crypt(desc, dst, src, nbytes, false);
}

int cbc_init_tfm(struct crypto_tfm *tfm)
{
	// The instance context holds the spawn that ties this instance to its cipher.
	struct crypto_spawn *spawn = (struct crypto_spawn *)crypto_instance_ctx(crypto_tfm_alg_instance(tfm));
	struct crypto_tfm *child = crypto_spawn_tfm(spawn, CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);

	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	((cbc_ctx *)crypto_tfm_ctx(tfm))->child = __crypto_cipher_cast(child);
	return 0;
}

void cbc_exit_tfm(struct crypto_tfm *tfm)
{
	crypto_free_cipher(((cbc_ctx *)crypto_tfm_ctx(tfm))->child);
}

struct crypto_instance *cbc_alloc(struct crypto_attr **tb)
{
	struct crypto_instance *inst;
	struct crypto_alg *alg;
	int err;

	err = crypto_check_attr_type(tb, CRYPTO_KIND_BLKCIPHER);
	if (err)
		return (struct crypto_instance *)ERR_PTR(err);
	// Returns the cipher with a reference, which is held only while this function runs.
	alg = crypto_attr_alg2(tb[1], nullptr, CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	if (IS_ERR(alg))
		return (struct crypto_instance *)alg;

	unsigned int bs = alg->alg_block_size;
	// Refuses sizes such as 24, since decrypt_inplace finds the last block by masking with bs - 1.
	// Zero passes the mask test and so needs a check of its own.
	if (!bs || (bs & (bs - 1))) {
		inst = (struct crypto_instance *)ERR_PTR(-EINVAL);
		goto out_put_alg;
	}
	inst = crypto_alloc_instance("cbc", alg);
	if (IS_ERR(inst))
		goto out_put_alg;

	inst->alg.alg_flags = CRYPTO_KIND_BLKCIPHER;
	inst->alg.alg_priority = alg->alg_priority;
	inst->alg.alg_block_size = bs;
	// The chaining XORs whole 32-bit words.
	inst->alg.alg_align_mask = alg->alg_align_mask | 3;
	inst->alg.alg_frontend = &crypto_blkcipher_type;
	// The IV is one block, so the IV limit in crypto_init_blkcipher_ops also bounds the block
	// size.
	inst->alg.alg_u.blkcipher.ivsize = bs;
	inst->alg.alg_u.blkcipher.min_keysize = alg->alg_u.cipher.min_keysize;
	inst->alg.alg_u.blkcipher.max_keysize = alg->alg_u.cipher.max_keysize;
	inst->alg.alg_u.blkcipher.setkey = cbc_setkey;
	inst->alg.alg_u.blkcipher.encrypt = cbc_encrypt;
	inst->alg.alg_u.blkcipher.decrypt = cbc_decrypt;
	inst->alg.alg_ctx_size = sizeof(cbc_ctx);
	inst->alg.alg_init_hook = cbc_init_tfm;
	inst->alg.alg_exit_hook = cbc_exit_tfm;

// Reached on success as well: the lookup reference is dropped on each path after the cipher was
// found, and inst holds either the instance or an error.
out_put_alg:
	crypto_mod_put(alg);
	return inst;
}

// The spawn lies inside the instance, so it has to be dropped before the memory goes.
void cbc_free(struct crypto_instance *inst)
{
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

} // namespace

static constinit struct crypto_template cbc_tmpl = {
	.tmpl_list_link = LIST_HEAD_INIT(cbc_tmpl.tmpl_list_link),
	.alloc = cbc_alloc,
	.free = cbc_free,
	.name = "cbc",
};

int cbc_module_init(void)
{
	return crypto_register_template(&cbc_tmpl);
}

void cbc_module_exit(void)
{
	crypto_unregister_template(&cbc_tmpl);
}
