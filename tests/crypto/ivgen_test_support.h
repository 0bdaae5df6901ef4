// ivgen_test_support.h: IV-generating requests and small test ciphers for
// the chainiv and eseqiv tests.
#pragma once
#include "host_prelude.h"
#include "kernel_string_shield.h"
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/crypto/rng.h>
#include <orvane/err.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include "fake_services.h"

namespace ivgen {

inline void queue_pool(const std::vector<unsigned char> &b)
{
	memcpy(fake_random_pool, b.data(), b.size());
	fake_random_pool_len = (unsigned)b.size();
}

struct request {
	struct givcipher_req *req;
	struct sg_entry src, dst;
	unsigned char iv[32] = {}, giv[32] = {};
	int done_err = 1;
	int completions = 0;

	explicit request(struct crypto_ablkcipher *tfm)
	{
		req = (struct givcipher_req *)kzalloc(sizeof(*req) + crypto_ablkcipher_reqsize(tfm), GFP_KERNEL);
		skcipher_givcrypt_set_tfm(req, tfm);
		skcipher_givcrypt_set_callback(req, 0, complete, this);
	}
	~request() { kfree(req); }
	static void complete(struct crypto_async_req *base, int err)
	{
		auto *self = (request *)base->data;
		self->done_err = err;
		self->completions++;
	}
	// Encrypts len bytes of buf in place with sequence number seq.
	int givencrypt(u8 *buf, unsigned int len, u64 seq, u8 *giv_out = nullptr)
	{
		sg_init_one(&src, buf, len);
		skcipher_givcrypt_set_crypt(req, &src, &src, len, iv);
		skcipher_givcrypt_set_giv(req, giv_out ? giv_out : giv, seq);
		return crypto_skcipher_givencrypt(req);
	}
};

// A synchronous block cipher of block size and IV size bs that leaves the
// data as it is and records the first block it was given.
struct recording_cipher {
	struct crypto_alg alg;
	static inline unsigned char first_block[32];
	static inline unsigned calls;

	static int setkey(struct crypto_tfm *, const u8 *, unsigned int) { return 0; }
	static int crypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int n)
	{
		unsigned bs = crypto_blkcipher_blocksize(desc->tfm);
		scatterwalk_map_and_copy(first_block, src, 0, bs, 0);
		calls++;
		return 0;
	}
	recording_cipher(const char *name, unsigned bs, unsigned ivsize)
	{
		memset(&alg, 0, sizeof(alg));
		INIT_LIST_HEAD(&alg.alg_list_link);
		alg.alg_flags = CRYPTO_KIND_BLKCIPHER;
		alg.alg_block_size = bs;
		alg.alg_frontend = &crypto_blkcipher_type;
		strcpy(alg.alg_name, name);
		alg.alg_u.blkcipher.setkey = setkey;
		alg.alg_u.blkcipher.encrypt = crypt;
		alg.alg_u.blkcipher.decrypt = crypt;
		alg.alg_u.blkcipher.min_keysize = 0;
		alg.alg_u.blkcipher.max_keysize = 16;
		alg.alg_u.blkcipher.ivsize = ivsize;
	}
};

// CBC-DES through the plain block cipher, as the reference.
inline std::vector<unsigned char> cbc_des(const std::vector<unsigned char> &key, const std::vector<unsigned char> &iv,
					   const std::vector<unsigned char> &plain)
{
	struct crypto_blkcipher *c = crypto_alloc_blkcipher("cbc(des)", 0, 0);
	EXPECT_FALSE(IS_ERR(c));
	EXPECT_EQ(crypto_blkcipher_setkey(c, key.data(), 8), 0);
	std::vector<unsigned char> buf = plain, ivw = iv;
	struct sg_entry sg;
	sg_init_one(&sg, buf.data(), (unsigned)buf.size());
	struct blkcipher_call call = { c, ivw.data(), 0 };
	EXPECT_EQ(crypto_blkcipher_encrypt_iv(&call, &sg, &sg, (unsigned)buf.size()), 0);
	crypto_free_blkcipher(c);
	return buf;
}

} // namespace ivgen
