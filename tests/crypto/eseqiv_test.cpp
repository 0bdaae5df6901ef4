// "eseqiv": the IV is the request's sequence number encrypted under the
// per-transform salt as the first block of the same chained encryption.
#include "ivgen_test_support.h"
#include "crypto_oracle.h"
#include "crypto_test_env.h"

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

namespace {

class eseqiv : public crypto_env {};

bytes be64_bytes(u64 v)
{
	bytes b(8);
	for (int i = 0; i < 8; i++)
		b[i] = (unsigned char)(v >> (56 - 8 * i));
	return b;
}

} // namespace

TEST_F(eseqiv, iv_is_the_encrypted_sequence_number_with_the_iv_buffer_elsewhere_or_in_front)
{
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("eseqiv(cbc(des))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	bytes key = unhex("133457799bbcdff1"), salt = unhex("5a5b5c5d5e5f6061");
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), 8), 0);
	ivgen::queue_pool(salt);

	std::mt19937 rng(7);
	bytes plain = oracle::random_bytes(rng, 24);
	const u64 seq = 0x0102030405060708ull;
	bytes seqblock = be64_bytes(seq), whole = seqblock;
	whole.insert(whole.end(), plain.begin(), plain.end());
	bytes want = ivgen::cbc_des(key, salt, whole);

	// IV output apart from the data: the private buffer, then a copy out.
	ivgen::request apart(tfm);
	bytes data = plain;
	ASSERT_EQ(apart.givencrypt(data.data(), 24, seq), 0);
	EXPECT_EQ(hex(apart.giv, 8), hex(bytes(want.begin(), want.begin() + 8)));
	EXPECT_EQ(hex(data), hex(bytes(want.begin() + 8, want.end())));
	EXPECT_EQ(fake_random_pool_len, 0u) << "the salt was drawn once";

	// IV output right in front of the data in the same buffer: in place.
	ivgen::request front(tfm);
	alignas(8) u8 buf[32];
	memcpy(buf + 8, plain.data(), 24);
	ASSERT_EQ(front.givencrypt(buf + 8, 24, seq, buf), 0);
	EXPECT_EQ(hex(buf, 32), hex(want));

	// Another sequence number gives another IV under the same salt.
	ivgen::request next(tfm);
	data = plain;
	ASSERT_EQ(next.givencrypt(data.data(), 24, seq + 1), 0);
	bytes w2 = be64_bytes(seq + 1);
	w2.insert(w2.end(), plain.begin(), plain.end());
	bytes want2 = ivgen::cbc_des(key, salt, w2);
	EXPECT_EQ(hex(next.giv, 8), hex(bytes(want2.begin(), want2.begin() + 8)));
	EXPECT_NE(hex(next.giv, 8), hex(apart.giv, 8));
	crypto_free_ablkcipher(tfm);
}

TEST_F(eseqiv, wide_iv_puts_the_sequence_number_big_endian_after_zeros)
{
	static ivgen::recording_cipher rc("rec16_test_cipher", 16, 16);
	ASSERT_EQ(crypto_register_alg(&rc.alg), 0);
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("eseqiv(rec16_test_cipher)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	bytes salt = unhex("000102030405060708090a0b0c0d0e0f");
	ivgen::queue_pool(salt);

	ivgen::request r(tfm);
	alignas(16) u8 data[16] = {};
	ASSERT_EQ(r.givencrypt(data, 16, 1), 0);
	EXPECT_EQ(hex(ivgen::recording_cipher::first_block, 16), "00000000000000000000000000000001");
	EXPECT_EQ(hex(r.iv, 16), hex(salt)) << "the salt is the chaining IV";
	crypto_free_ablkcipher(tfm);
	EXPECT_EQ(crypto_unregister_alg(&rc.alg), 0);
}

TEST_F(eseqiv, refuses_a_cipher_whose_iv_differs_from_its_block)
{
	static ivgen::recording_cipher rc("iv16b8_test_cipher", 8, 16);
	ASSERT_EQ(crypto_register_alg(&rc.alg), 0);
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("eseqiv(iv16b8_test_cipher)", 0, 0);
	EXPECT_TRUE(IS_ERR(tfm));
	if (!IS_ERR(tfm))
		crypto_free_ablkcipher(tfm);
	// chainiv takes it.
	tfm = crypto_alloc_ablkcipher("chainiv(iv16b8_test_cipher)", 0, 0);
	EXPECT_FALSE(IS_ERR(tfm));
	if (!IS_ERR(tfm))
		crypto_free_ablkcipher(tfm);
	EXPECT_EQ(crypto_unregister_alg(&rc.alg), 0);
}
