// crypto/cipher.cpp: the single-block cipher kind: key-length checks and
// the bounces that give implementations aligned keys and blocks.
#include "internal.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>

// Sits between callers and a cipher implementation, checking key lengths and making sure the
// implementation sees only pointers that meet its alignment mask. crypto_init_cipher_ops fills the
// transform's operations; setkey and cipher_crypt test the addresses and go straight to the
// implementation when they are aligned, or else copy through a padded temporary buffer.
static int setkey_unaligned(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	struct cipher_alg *cia = &tfm->crt_alg->alg_u.cipher;
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);
	unsigned int absize = keylen + alignmask;
	u8 *buffer = (u8 *)kmalloc(absize, GFP_ATOMIC);
	u8 *alignbuffer;
	int ret;

	if (!buffer)
		return -ENOMEM;
	// The extra alignmask bytes cover the worst shift: with mask 3 and an 8-byte key, 11 bytes are
	// allocated, and moving up by 3 still leaves 8.
	alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	ret = cia->setkey(tfm, alignbuffer, keylen);
	memset(alignbuffer, 0, keylen);
	kfree(buffer);
	return ret;
}

static int setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	struct cipher_alg *cia = &tfm->crt_alg->alg_u.cipher;
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);

	// Clears results of an earlier call, so a stale bad-length flag can't outlive a good key.
	tfm->crt_flags &= ~CRYPTO_RES_MASK;
	if (keylen < cia->min_keysize || keylen > cia->max_keysize) {
		tfm->crt_flags |= CRYPTO_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	if ((unsigned long)key & alignmask)
		return setkey_unaligned(tfm, key, keylen);
	return cia->setkey(tfm, key, keylen);
}

static void cipher_crypt_unaligned(void (*fn)(struct crypto_tfm *, u8 *, const u8 *), struct crypto_tfm *tfm,
				   u8 *dst, const u8 *src)
{
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);
	unsigned int size = crypto_tfm_alg_blocksize(tfm);
	u8 buffer[size + alignmask];
	u8 *tmp = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);

	memcpy(tmp, src, size);
	// Runs in place, so an implementation with an alignment mask must accept the same buffer as
	// source and destination.
	fn(tfm, tmp, tmp);
	memcpy(dst, tmp, size);
}

static void cipher_crypt(void (*fn)(struct crypto_tfm *, u8 *, const u8 *), struct crypto_tfm *tfm, u8 *dst,
			 const u8 *src)
{
	// ORing the addresses tests both at once: 0x1000 | 0x1002 under mask 3 gives 2, so both go
	// through the bounce.
	if (((unsigned long)dst | (unsigned long)src) & crypto_tfm_alg_alignmask(tfm))
		cipher_crypt_unaligned(fn, tfm, dst, src);
	else
		fn(tfm, dst, src);
}

static void cipher_encrypt_unaligned(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt(tfm->crt_alg->alg_u.cipher.encrypt, tfm, dst, src);
}

static void cipher_decrypt_unaligned(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt(tfm->crt_alg->alg_u.cipher.decrypt, tfm, dst, src);
}

extern "C" int crypto_init_cipher_ops(struct crypto_tfm *tfm)
{
	struct cipher_tfm *ops = &tfm->crt_u.cipher;
	struct cipher_alg *cipher = &tfm->crt_alg->alg_u.cipher;

	ops->cit_setkey = setkey;
	// With a zero mask every address is aligned, so the implementation is installed directly and
	// the check is skipped.
	ops->cit_encrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_encrypt_unaligned : cipher->encrypt;
	ops->cit_decrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_decrypt_unaligned : cipher->decrypt;
	return 0;
}
