// The synchronous block cipher kind: key checks and bounces, the IV inside
// the transform, chaining over calls and scatterlist layouts, the
// asynchronous face, and the /proc/crypto lines. A toy chaining cipher
// (block ^= IV ^ key, the result becoming the IV) stands for cbc.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/skcipher.h>

using namespace kinds_test;

namespace {

// Context of the toy cipher. The key is kept with its length because keys of 1 to 16 bytes are
// repeated over the block; a zeroed context, with no key set yet, has length 0.
struct xc_ctx {
	u8 key[16];
	unsigned len;
};
// Address of the key as the cipher received it, which shows whether a misaligned key was copied
// first.
unsigned long seen_key_addr;

// Does no length check of its own: the front end must have held keylen to the 1 to 16 bytes that
// make() declares, or the copy would overrun the key array.
int xc_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	seen_key_addr = (unsigned long)key;
	auto *ctx = (xc_ctx *)crypto_tfm_ctx_aligned(tfm);
	memcpy(ctx->key, key, keylen);
	ctx->len = keylen;
	return 0;
}

// With a 5-byte key, byte 6 of a block uses key[1]. The test for zero length also avoids a modulo
// by zero.
u8 keybyte(const xc_ctx *ctx, unsigned i) { return ctx->len ? ctx->key[i % ctx->len] : 0; }

// Walks both lists chunk by chunk and carries the chaining value in walk.iv. A chunk's nbytes
// becomes 0 at the end or on an error, which ends the loop with err holding the result.
int xc_crypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes, bool enc)
{
	auto *ctx = (xc_ctx *)crypto_tfm_ctx_aligned(crypto_blkcipher_tfm(desc->tfm));
	unsigned bs = crypto_blkcipher_blocksize(desc->tfm);
	unsigned ivsize = crypto_blkcipher_ivsize(desc->tfm);
	struct blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (walk.nbytes) {
		// Only whole blocks are processed: 12 bytes with 8-byte blocks give n = 8, and the other 4
		// are reported to blkcipher_walk_done.
		unsigned n = walk.nbytes - walk.nbytes % bs;
		for (unsigned off = 0; off < n; off += bs) {
			// In place, the output overwrites the input, yet decryption still needs the old
			// ciphertext as the next IV, so it is saved first. The array limits the block size to
			// 64 bytes.
			u8 in[64];
			memcpy(in, walk.src.virt.addr + off, bs);
			for (unsigned i = 0; i < bs; i++) {
				u8 iv = ivsize ? walk.iv[i] : 0;
				walk.dst.virt.addr[off + i] = in[i] ^ iv ^ keybyte(ctx, i);
			}
			// The next IV is the ciphertext block in both directions: the output when encrypting,
			// the saved input when decrypting.
			if (ivsize)
				memcpy(walk.iv, enc ? walk.dst.virt.addr + off : in, bs);
		}
		err = blkcipher_walk_done(desc, &walk, walk.nbytes % bs);
	}
	return err;
}
int xc_encrypt(struct blkcipher_call *d, struct sg_entry *dst, struct sg_entry *src, unsigned int n)
{
	return xc_crypt(d, dst, src, n, true);
}
int xc_decrypt(struct blkcipher_call *d, struct sg_entry *dst, struct sg_entry *src, unsigned int n)
{
	return xc_crypt(d, dst, src, n, false);
}

// Fills the fields common to the test ciphers. An algorithm whose context is smaller than xc_ctx
// must never be given a key, since xc_setkey writes the whole structure's fields.
struct crypto_alg make(const char *name, unsigned ivsize, unsigned ctx, unsigned mask)
{
	struct crypto_alg a = {};
	strcpy(a.alg_name, name);
	a.alg_flags = CRYPTO_KIND_BLKCIPHER;
	a.alg_block_size = 8;
	a.alg_ctx_size = ctx;
	a.alg_align_mask = mask;
	a.alg_frontend = &crypto_blkcipher_type;
	a.alg_u.blkcipher.setkey = xc_setkey;
	a.alg_u.blkcipher.encrypt = xc_encrypt;
	a.alg_u.blkcipher.decrypt = xc_decrypt;
	a.alg_u.blkcipher.min_keysize = 1;
	a.alg_u.blkcipher.max_keysize = 16;
	a.alg_u.blkcipher.ivsize = ivsize;
	return a;
}

// These stay registered for the whole suite, so they need static storage. A mask of 3 asks for
// 4-byte alignment.
struct crypto_alg chain_alg = make("kt-xchain", 8, sizeof(xc_ctx), 3);
struct crypto_alg ecb_alg = make("kt-xecb", 0, sizeof(xc_ctx), 0);
// The 4-byte context is too small for xc_ctx; this one serves only to show where the IV is placed.
struct crypto_alg small_alg = make("kt-xsmall", 8, 4, 3);
struct crypto_alg huge_iv_alg = make("kt-xhugeiv", 600, 4, 0);

// The toy chaining cipher over a linear buffer.
std::vector<u8> reference(const std::vector<u8> &msg, const u8 *key, unsigned keylen, std::vector<u8> iv)
{
	// Encrypts only. An empty IV means no chaining, and bytes past the last whole block stay zero.
	std::vector<u8> out(msg.size());
	for (size_t off = 0; off + 8 <= msg.size(); off += 8) {
		for (unsigned i = 0; i < 8; i++)
			out[off + i] = msg[off + i] ^ (iv.empty() ? 0 : iv[i]) ^ key[i % keylen];
		if (!iv.empty())
			iv.assign(out.begin() + off, out.begin() + off + 8);
	}
	return out;
}

// Registers the algorithms once for all tests and removes them in reverse order. After each test,
// every page mapping taken by a walk must have been released.
struct Blkcipher : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		for (auto *a : {&chain_alg, &ecb_alg, &small_alg, &huge_iv_alg})
			ASSERT_EQ(crypto_register_alg(a), 0) << a->alg_name;
	}
	static void TearDownTestSuite()
	{
		for (auto *a : {&huge_iv_alg, &small_alg, &ecb_alg, &chain_alg})
			crypto_unregister_alg(a);
	}
	void TearDown() override { EXPECT_EQ(kmaps_outstanding(), 0); }
};

// Five does not divide the block size of 8, so the key wraps within a block and starts afresh at
// the next one.
const u8 key5[5] = {0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(Blkcipher, setkey_checks_the_length_and_bounces_a_misaligned_key)
{
	struct crypto_blkcipher *tfm = crypto_alloc_blkcipher("kt-xchain", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	u8 key[20] = {};
	// Just outside the declared range of 1 to 16 on either side.
	for (unsigned len : {0u, 17u}) {
		// Clears the result bit of the previous round, so that the bit seen below comes from this
		// call.
		crypto_blkcipher_clear_flags(tfm, ~0u);
		EXPECT_EQ(crypto_blkcipher_setkey(tfm, key, len), -EINVAL) << len;
		EXPECT_TRUE(crypto_blkcipher_get_flags(tfm) & CRYPTO_RES_BAD_KEY_LEN) << len;
	}
	alignas(8) u8 akey[12];
	memcpy(akey + 1, key5, 5);
	// One past an 8-aligned address breaks the 4-byte alignment, so the cipher must be handed an
	// aligned copy.
	ASSERT_EQ(crypto_blkcipher_setkey(tfm, akey + 1, 5), 0);
	EXPECT_EQ(seen_key_addr & 3, 0u);
	EXPECT_EQ(memcmp(((xc_ctx *)crypto_tfm_ctx_aligned(crypto_blkcipher_tfm(tfm)))->key, key5, 5), 0);
	crypto_free_blkcipher(tfm);
}

TEST_F(Blkcipher, the_iv_follows_the_context_at_the_alignment)
{
	struct crypto_blkcipher *tfm = crypto_alloc_blkcipher("kt-xsmall", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	u8 *ctx = (u8 *)crypto_blkcipher_ctx(tfm);
	// The context takes 4 bytes, and 4 is already a multiple of the 4-byte alignment, so the IV
	// follows with no gap.
	EXPECT_EQ((u8 *)crypto_blkcipher_crt(tfm)->iv, ctx + 4);
	// The whole IV lies inside the allocation (the sanitizer checks the write).
	u8 iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	crypto_blkcipher_set_iv(tfm, iv, 8);
	crypto_free_blkcipher(tfm);
}

TEST_F(Blkcipher, calls_chain_through_the_transform_iv_over_any_layout)
{
	struct crypto_blkcipher *tfm = crypto_alloc_blkcipher("kt-xchain", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_blkcipher_setkey(tfm, key5, 5), 0);
	std::vector<u8> iv0 = {9, 8, 7, 6, 5, 4, 3, 2};
	std::vector<u8> msg = pattern(64, 11);
	std::vector<u8> want = reference(msg, key5, 5, iv0);

	PageBuf buf(2);
	memcpy(buf.p + 4093, msg.data(), 21);   // a block across the page end
	memcpy(buf.p + 4197, msg.data() + 21, 43); // misaligned: the copy step
	// The first call covers 21 + 11 = 32 bytes, and its third block is split 5 and 3 between the
	// entries. The second call starts 11 bytes into the other piece, at 4197 + 11 = 4208.
	SgList first({{buf.p + 4093, 21}, {buf.p + 4197, 11}});
	SgList second({{buf.p + 4208, 32}});
	crypto_blkcipher_set_iv(tfm, iv0.data(), 8);
	struct blkcipher_call desc = {tfm, nullptr, 0};
	ASSERT_EQ(crypto_blkcipher_encrypt(&desc, first.get(), first.get(), 32), 0);
	// The IV is not set again: this call must continue from the one the first call left in the
	// transform.
	ASSERT_EQ(crypto_blkcipher_encrypt(&desc, second.get(), second.get(), 32), 0);
	std::vector<u8> got(buf.p + 4093, buf.p + 4093 + 21);
	got.insert(got.end(), buf.p + 4197, buf.p + 4197 + 43);
	EXPECT_EQ(got, want);

	// Decryption with the caller's own IV undoes it.
	alignas(8) u8 iv[9];
	// Offset by one to give the walk a misaligned caller's IV, which must still be updated in
	// place.
	memcpy(iv + 1, iv0.data(), 8);
	struct blkcipher_call d2 = {tfm, iv + 1, 0};
	ASSERT_EQ(crypto_blkcipher_decrypt_iv(&d2, first.get(), first.get(), 32), 0);
	ASSERT_EQ(crypto_blkcipher_decrypt_iv(&d2, second.get(), second.get(), 32), 0);
	got.assign(buf.p + 4093, buf.p + 4093 + 21);
	got.insert(got.end(), buf.p + 4197, buf.p + 4197 + 43);
	EXPECT_EQ(got, msg);
	// After decryption the IV is the last ciphertext block, not the last plaintext block.
	EXPECT_EQ(std::vector<u8>(iv + 1, iv + 9), std::vector<u8>(want.end() - 8, want.end()));
	crypto_free_blkcipher(tfm);
}

TEST_F(Blkcipher, a_partial_final_block_is_refused)
{
	struct crypto_blkcipher *tfm = crypto_alloc_blkcipher("kt-xchain", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_blkcipher_setkey(tfm, key5, 5), 0);
	alignas(8) u8 buf[16] = {};
	struct sg_entry sg;
	sg_init_one(&sg, buf, 12);
	struct blkcipher_call desc = {tfm, nullptr, 0};
	// One whole block and 4 bytes over. No IV is set beforehand because the output is not checked.
	EXPECT_EQ(crypto_blkcipher_encrypt(&desc, &sg, &sg, 12), -EINVAL);
	EXPECT_TRUE(desc.flags & CRYPTO_RES_BAD_BLOCK_LEN);
	crypto_free_blkcipher(tfm);
}

TEST_F(Blkcipher, an_iv_over_512_bytes_cannot_be_set_up)
{
	// Registration of this algorithm succeeded in the suite setup; the 600-byte IV is refused only
	// when a transform is allocated.
	EXPECT_EQ(PTR_ERR(crypto_alloc_blkcipher("kt-xhugeiv", 0, 0)), -EINVAL);
}

// Without an IV the cipher is handed out unwrapped; requests complete in
// the call, and IV generation is plain encryption.
TEST_F(Blkcipher, the_asynchronous_face_serves_requests_at_once)
{
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("kt-xecb", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_EQ(crypto_ablkcipher_tfm(tfm)->crt_alg, &ecb_alg);
	EXPECT_EQ(crypto_ablkcipher_setkey(tfm, key5, 0), -EINVAL);
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key5, 5), 0);
	std::vector<u8> msg = pattern(24, 12);
	std::vector<u8> want = reference(msg, key5, 5, {});
	alignas(8) u8 buf[24];
	memcpy(buf, msg.data(), 24);
	struct sg_entry sg;
	sg_init_one(&sg, buf, 24);

	// The transform's own request context follows the structure, hence the extra reqsize bytes.
	auto *greq = (struct givcipher_req *)std::calloc(1, sizeof(struct givcipher_req) + crypto_ablkcipher_reqsize(tfm));
	skcipher_givcrypt_set_tfm(greq, tfm);
	// No completion callback is needed, since the result is returned by the call itself.
	skcipher_givcrypt_set_callback(greq, 0, nullptr, nullptr);
	skcipher_givcrypt_set_crypt(greq, &sg, &sg, 24, nullptr);
	// A filler pattern, so that a generated IV written here would show; this cipher has none to
	// generate.
	u8 giv[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
	skcipher_givcrypt_set_giv(greq, giv, 5);
	ASSERT_EQ(crypto_skcipher_givencrypt(greq), 0);
	EXPECT_EQ(std::vector<u8>(buf, buf + 24), want);
	EXPECT_EQ(giv[0], 0x77);
	ASSERT_EQ(crypto_skcipher_givdecrypt(greq), 0);
	EXPECT_EQ(std::vector<u8>(buf, buf + 24), msg);

	// The embedded request still carries the lists and length set above, and buf holds the
	// plaintext again, so the same ciphertext is expected.
	ablkcipher_request_set_tfm(&greq->creq, tfm);
	ASSERT_EQ(crypto_ablkcipher_encrypt(&greq->creq), 0);
	EXPECT_EQ(std::vector<u8>(buf, buf + 24), want);
	std::free(greq);
	crypto_free_ablkcipher(tfm);
}

TEST_F(Blkcipher, proc_lines)
{
	// make() names no IV generator, which is printed as the default.
	EXPECT_EQ(show(&chain_alg), "type         : blkcipher\nblocksize    : 8\nmin keysize  : 1\n"
				    "max keysize  : 16\nivsize       : 8\ngeniv        : <default>\n");
}

} // namespace
