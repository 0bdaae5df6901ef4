// "cbc": chaining over des and des3_ede through the synchronous block-cipher
// interface: the standard's example, openssl over random data, in place and
// out of place, chaining across calls, and the template's refusals.
#include "host_prelude.h"
#include "kernel_string_shield.h"
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/err.h>
#include <orvane/scatterlist.h>
#include "crypto_oracle.h"
#include "crypto_test_env.h"

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

namespace {

// Owns one transform for the length of a test. Allocation may leave an error pointer in tfm, so a
// test checks it before use and the destructor skips it. A copy would free the same transform
// twice.
struct cbc_handle {
	struct crypto_blkcipher *tfm;
	explicit cbc_handle(const char *name) : tfm(crypto_alloc_blkcipher(name, 0, 0)) {}
	~cbc_handle()
	{
		if (!IS_ERR(tfm))
			crypto_free_blkcipher(tfm);
	}
	// Runs over buf in place, or from src into buf; iv is updated in place.
	u32 call_flags = 0;
	// A null src passes the same scatterlist entry for both sides, which is the in-place case. The
	// entries can live on the stack because the call is synchronous.
	int run(bool enc, u8 *buf, const u8 *src, unsigned int len, u8 *iv)
	{
		struct sg_entry d, s;
		sg_init_one(&d, buf, len);
		sg_init_one(&s, src ? src : buf, len);
		struct blkcipher_call call = { tfm, iv, 0 };
		int err = enc ? crypto_blkcipher_encrypt_iv(&call, &d, src ? &s : &d, len)
			      : crypto_blkcipher_decrypt_iv(&call, &d, src ? &s : &d, len);
		// The call structure is local, so its result bits are saved for the tests to read after a
		// failure.
		call_flags = call.flags;
		return err;
	}
};

class cbc : public crypto_env {};

} // namespace

TEST_F(cbc, des_standard_example)
{
	cbc_handle c("cbc(des)");
	ASSERT_FALSE(IS_ERR(c.tfm));
	bytes key = unhex("0123456789abcdef"), iv = unhex("1234567890abcdef");
	ASSERT_EQ(crypto_blkcipher_setkey(c.tfm, key.data(), 8), 0);
	// 24 characters, exactly three blocks; the terminating zero lies beyond the encrypted length.
	char msg[] = "Now is the time for all ";
	ASSERT_EQ(c.run(true, (u8 *)msg, nullptr, 24, iv.data()), 0);
	EXPECT_EQ(hex(msg, 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
	EXPECT_EQ(hex(iv), "683788499a7c05f6") << "the final IV is the last ciphertext block";
	EXPECT_EQ(crypto_blkcipher_ivsize(c.tfm), 8u);
	// The instance's driver name is built from the driver name of the cipher it wraps, not from
	// the generic one.
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_blkcipher_tfm(c.tfm)), "cbc(des-generic)");
}

TEST_F(cbc, in_place_and_out_of_place_agree_and_leave_the_same_iv)
{
	std::mt19937 rng(3);
	for (const char *name : { "cbc(des)", "cbc(des3_ede)" }) {
		cbc_handle c(name);
		ASSERT_FALSE(IS_ERR(c.tfm)) << name;
		// strcmp returns nonzero for the triple cipher, which takes 24 key bytes; plain des takes
		// 8.
		bytes key = oracle::random_bytes(rng, strcmp(name, "cbc(des)") ? 24 : 8);
		ASSERT_EQ(crypto_blkcipher_setkey(c.tfm, key.data(), (unsigned)key.size()), 0);
		for (unsigned blocks : { 1, 2, 3, 17 }) {
			bytes plain = oracle::random_bytes(rng, 8 * blocks), iv0 = oracle::random_bytes(rng, 8);
			// Buffer a is encrypted in place and b from a separate source. Each has its own copy
			// of the IV because run() overwrites it.
			bytes a = plain, b(plain.size()), iva = iv0, ivb = iv0;
			ASSERT_EQ(c.run(true, a.data(), nullptr, (unsigned)a.size(), iva.data()), 0);
			ASSERT_EQ(c.run(true, b.data(), plain.data(), (unsigned)b.size(), ivb.data()), 0);
			EXPECT_EQ(hex(a), hex(b)) << name << " " << blocks;
			EXPECT_EQ(hex(iva), hex(ivb)) << name << " " << blocks;

			// da starts out as the ciphertext and is decrypted over itself, while cipher stays
			// intact as the source for db and for the final IV check.
			bytes cipher = a, da = a, db(a.size());
			// Encryption left its final IV here, so decryption has to start again from the
			// original one.
			iva = iv0;
			ivb = iv0;
			ASSERT_EQ(c.run(false, da.data(), nullptr, (unsigned)da.size(), iva.data()), 0);
			ASSERT_EQ(c.run(false, db.data(), cipher.data(), (unsigned)db.size(), ivb.data()), 0);
			EXPECT_EQ(hex(da), hex(plain)) << name << " " << blocks;
			EXPECT_EQ(hex(db), hex(plain)) << name << " " << blocks;
			EXPECT_EQ(hex(iva), hex(ivb)) << name << " " << blocks;
			EXPECT_EQ(hex(iva), hex(bytes(cipher.end() - 8, cipher.end())));
		}
	}
}

TEST_F(cbc, consecutive_calls_chain_like_one_call)
{
	cbc_handle c("cbc(des)");
	ASSERT_FALSE(IS_ERR(c.tfm));
	std::mt19937 rng(4);
	bytes key = oracle::random_bytes(rng, 8), plain = oracle::random_bytes(rng, 48), iv0 = oracle::random_bytes(rng, 8);
	ASSERT_EQ(crypto_blkcipher_setkey(c.tfm, key.data(), 8), 0);
	bytes whole = plain, parts = plain, iv1 = iv0, iv2 = iv0;
	ASSERT_EQ(c.run(true, whole.data(), nullptr, 48, iv1.data()), 0);
	// This leaves ciphertext bytes 8 to 15 in iv2, which the next call needs as its chaining value
	// to match the third block of the single 48-byte call.
	ASSERT_EQ(c.run(true, parts.data(), nullptr, 16, iv2.data()), 0);
	ASSERT_EQ(c.run(true, parts.data() + 16, nullptr, 32, iv2.data()), 0);
	EXPECT_EQ(hex(whole), hex(parts));
}

TEST_F(cbc, partial_block_processes_whole_blocks_then_fails)
{
	cbc_handle c("cbc(des)");
	ASSERT_FALSE(IS_ERR(c.tfm));
	bytes key = unhex("0123456789abcdef"), iv = unhex("1234567890abcdef");
	ASSERT_EQ(crypto_blkcipher_setkey(c.tfm, key.data(), 8), 0);
	char msg[] = "Now is the t";
	// 12 bytes are one block and 4 over. The error comes after the whole block has been written,
	// so a caller cannot assume the buffer is unchanged on failure.
	EXPECT_EQ(c.run(true, (u8 *)msg, nullptr, 12, iv.data()), -EINVAL);
	// Key, IV and first 8 characters are those of the standard example, hence the same first
	// ciphertext block.
	EXPECT_EQ(hex(msg, 8), "e5c7cdde872bf27c") << "the first block was encrypted";
	EXPECT_TRUE(c.call_flags & CRYPTO_RES_BAD_BLOCK_LEN);
}

TEST_F(cbc, setkey_passes_weak_key_rules_through_to_the_cipher)
{
	cbc_handle c("cbc(des)");
	ASSERT_FALSE(IS_ERR(c.tfm));
	// One of the weak DES keys. It is refused only while the check is requested.
	bytes weak = unhex("fefefefefefefefe");
	// Set on the cbc transform, the request must reach the inner cipher, and the cipher's result
	// bit must come back to where the caller reads it.
	crypto_blkcipher_set_flags(c.tfm, CRYPTO_REQ_WEAK_KEY_CHECK);
	EXPECT_EQ(crypto_blkcipher_setkey(c.tfm, weak.data(), 8), -EINVAL);
	EXPECT_TRUE(crypto_blkcipher_get_flags(c.tfm) & CRYPTO_RES_WEAK_KEY);
	// Clears the request along with the old result bits, so the same key is now accepted.
	crypto_blkcipher_clear_flags(c.tfm, ~0u);
	EXPECT_EQ(crypto_blkcipher_setkey(c.tfm, weak.data(), 8), 0);
	EXPECT_EQ(crypto_blkcipher_setkey(c.tfm, weak.data(), 7), -EINVAL);
	// The flags were cleared above, so this bit can only come from the 7-byte key.
	EXPECT_TRUE(crypto_blkcipher_get_flags(c.tfm) & CRYPTO_RES_BAD_KEY_LEN);
}

TEST_F(cbc, random_data_matches_openssl)
{
	if (!oracle::have_openssl_des())
		GTEST_SKIP() << "openssl with DES not available";
	// A fixed seed gives the same data in every run, so a failure can be repeated.
	std::mt19937 rng(81);
	for (int round = 0; round < 8; round++) {
		// Odd rounds use triple DES and even ones plain DES, four of each.
		bool triple = round & 1;
		cbc_handle c(triple ? "cbc(des3_ede)" : "cbc(des)");
		ASSERT_FALSE(IS_ERR(c.tfm));
		bytes key = oracle::random_bytes(rng, triple ? 24 : 8), iv = oracle::random_bytes(rng, 8);
		// From 1 to 300 whole blocks, that is 8 to 2400 bytes, so no padding is involved.
		bytes plain = oracle::random_bytes(rng, 8 * (1 + rng() % 300));
		ASSERT_EQ(crypto_blkcipher_setkey(c.tfm, key.data(), (unsigned)key.size()), 0);
		// run() advances ivw, while both openssl calls need the starting IV unchanged.
		bytes buf = plain, ivw = iv;
		ASSERT_EQ(c.run(true, buf.data(), nullptr, (unsigned)buf.size(), ivw.data()), 0);
		const char *name = triple ? "des-ede3-cbc" : "des-cbc";
		EXPECT_EQ(hex(buf), hex(oracle::openssl_enc(name, key, iv, plain, false))) << name << " " << plain.size();
		// The other direction: openssl must recover the plaintext from the ciphertext made here.
		EXPECT_EQ(hex(oracle::openssl_enc(name, key, iv, buf, true)), hex(plain)) << name;
	}
}

// A single-block cipher whose block is not a power of two.
namespace {
int odd_setkey(struct crypto_tfm *, const u8 *, unsigned int) { return 0; }
// Copies the block unchanged; memmove allows dst and src to be the same buffer.
void odd_block(struct crypto_tfm *, u8 *dst, const u8 *src) { memmove(dst, src, 24); }
struct crypto_alg odd_alg;
} // namespace

TEST_F(cbc, refuses_a_cipher_whose_block_is_not_a_power_of_two)
{
	memset(&odd_alg, 0, sizeof(odd_alg));
	INIT_LIST_HEAD(&odd_alg.alg_list_link);
	odd_alg.alg_flags = CRYPTO_KIND_CIPHER;
	// 24 is a multiple of 8 but not a power of two: 24 & 23 is 16, not 0.
	odd_alg.alg_block_size = 24;
	strcpy(odd_alg.alg_name, "odd24_test_cipher");
	odd_alg.alg_u.cipher = { 8, 8, odd_setkey, odd_block, odd_block };
	// The cipher alone is acceptable to the registry, so the refusal below comes from building cbc
	// over it.
	ASSERT_EQ(crypto_register_alg(&odd_alg), 0);
	struct crypto_blkcipher *t = crypto_alloc_blkcipher("cbc(odd24_test_cipher)", 0, 0);
	EXPECT_TRUE(IS_ERR(t));
	// Should a transform be handed out after all, it is freed before the cipher under it is
	// unregistered.
	if (!IS_ERR(t))
		crypto_free_blkcipher(t);
	EXPECT_EQ(crypto_unregister_alg(&odd_alg), 0);
}
