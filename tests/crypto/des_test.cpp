// "des" and "des3_ede": the standards' known answers, the weak and
// semi-weak key rules, and openssl as an oracle over random keys and blocks.
#include "host_prelude.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/des.h>
#include <orvane/err.h>
#include "crypto_oracle.h"
#include "crypto_test_env.h"

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

namespace {

// Checks the des and des3_ede ciphers, and the des_ekey key schedule, against fixed answers,
// against each other and against openssl. A small owning handle wraps a transform and turns the
// one-block calls into a loop over whole buffers, each block on its own. Its setkey clears the
// transform's flags first and asks for the weak-key check only when told to, so each call starts
// from a known state. Keys and blocks are written as hex strings and results are compared as hex.
struct des_kat {
	const char *key, *plain, *cipher;
};

// The standard's worked example and the classic single-DES set.
const des_kat des_kats[] = {
	{ "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
	{ "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815" },
	{ "0000000000000000", "0000000000000000", "8ca64de9c1b123a7" },
	{ "ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58" },
	{ "3000000000000000", "1000000000000001", "958e6e627a05557b" },
	{ "1111111111111111", "1111111111111111", "f40379ab9e0ec533" },
	{ "0123456789abcdef", "1111111111111111", "17668dfc7292532d" },
	{ "fedcba9876543210", "0123456789abcdef", "ed39d950fa74bcc4" },
};

// The 4 weak and 12 semi-weak keys as the standard lists them.
const char *const weak_keys[] = {
	"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
	"01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
	"01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
	"011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

// Owns the transform and frees it at scope end. Allocation may leave an error pointer in tfm, so a
// test must check it before calling setkey or run; the destructor skips such a pointer.
struct cipher_handle {
	struct crypto_cipher *tfm;
	explicit cipher_handle(const char *name) : tfm(crypto_alloc_cipher(name, 0, 0)) {}
	~cipher_handle()
	{
		if (!IS_ERR(tfm))
			crypto_free_cipher(tfm);
	}
	int setkey(const bytes &k, bool check)
	{
		// Clears request and result bits alike, so neither an earlier weak-key check nor an old
		// refusal carries over into this call.
		crypto_tfm_clear_flags(crypto_cipher_tfm(tfm), ~0u);
		if (check)
			crypto_tfm_set_flags(crypto_cipher_tfm(tfm), CRYPTO_REQ_WEAK_KEY_CHECK);
		return crypto_cipher_setkey(tfm, k.data(), (unsigned)k.size());
	}
	// Works in steps of 8 bytes, so the length must be a multiple of 8; a shorter tail would be
	// read and written past the end.
	bytes run(const bytes &in, bool enc)
	{
		bytes out(in.size());
		for (size_t i = 0; i < in.size(); i += 8) {
			if (enc)
				crypto_cipher_encrypt_one(tfm, out.data() + i, in.data() + i);
			else
				crypto_cipher_decrypt_one(tfm, out.data() + i, in.data() + i);
		}
		return out;
	}
};

class des : public crypto_env {};

} // namespace

TEST_F(des, known_answers_both_directions)
{
	cipher_handle c("des");
	ASSERT_FALSE(IS_ERR(c.tfm));
	for (const auto &k : des_kats) {
		// The check stays off because the table contains all-zero and all-one keys, which it would
		// refuse.
		ASSERT_EQ(c.setkey(unhex(k.key), false), 0) << k.key;
		EXPECT_EQ(hex(c.run(unhex(k.plain), true)), k.cipher) << k.key;
		EXPECT_EQ(hex(c.run(unhex(k.cipher), false)), k.plain) << k.key;
	}
}

TEST_F(des, ekey_flags_exactly_the_weak_and_semi_weak_keys_parity_ignored)
{
	u32 ek[DES_EXPKEY_WORDS];
	for (const char *w : weak_keys) {
		bytes k = unhex(w);
		// des_ekey reports a weak key by returning 0 and other keys by a nonzero value.
		EXPECT_EQ(des_ekey(ek, k.data()), 0) << w;
		for (auto &b : k)
			b ^= 1; // parity bits do not count
		EXPECT_EQ(des_ekey(ek, k.data()), 0) << w << " with parity flipped";
	}
	bytes zero(8, 0);
	EXPECT_EQ(des_ekey(ek, zero.data()), 0);
	// Of the test keys only all-zeros and all-ones are weak (parity ignored).
	for (const auto &k : des_kats) {
		// Without parity, all zeros is the weak key 0101010101010101 and all ones is
		// fefefefefefefefe.
		bool weak = !strcmp(k.key, "0000000000000000") || !strcmp(k.key, "ffffffffffffffff");
		EXPECT_EQ(des_ekey(ek, unhex(k.key).data()) == 0, weak) << k.key;
	}
	// A possibly weak key of the standard is not flagged.
	EXPECT_NE(des_ekey(ek, unhex("01011f1f01010e0e").data()), 0);
}

TEST_F(des, weak_keys_refused_only_with_the_check_and_context_kept)
{
	cipher_handle c("des");
	ASSERT_FALSE(IS_ERR(c.tfm));
	bytes good = unhex("133457799bbcdff1"), block = unhex("0123456789abcdef");
	ASSERT_EQ(c.setkey(good, true), 0);
	for (const char *w : { "0101010101010101", "01fe01fe01fe01fe", "0000000000000000" }) {
		EXPECT_EQ(c.setkey(unhex(w), true), -EINVAL) << w;
		EXPECT_TRUE(crypto_tfm_get_flags(crypto_cipher_tfm(c.tfm)) & CRYPTO_RES_WEAK_KEY) << w;
		// The refused key left the previous schedule in place.
		EXPECT_EQ(hex(c.run(block, true)), "85e813540f0ab405") << w;
		EXPECT_EQ(c.setkey(unhex(w), false), 0) << w;
		EXPECT_FALSE(crypto_tfm_get_flags(crypto_cipher_tfm(c.tfm)) & CRYPTO_RES_WEAK_KEY) << w;
		// Puts the good key back, because the next pass expects its ciphertext after the refusal.
		c.setkey(good, false);
	}
	// A weak key encrypts twice back to the plaintext.
	ASSERT_EQ(c.setkey(unhex("0101010101010101"), false), 0);
	// All round keys of a weak key are equal, so running them in reverse order for decryption is
	// the same as encrypting.
	EXPECT_EQ(hex(c.run(c.run(block, true), true)), hex(block));
}

TEST_F(des, bad_key_length_is_refused_and_flagged)
{
	cipher_handle c("des");
	ASSERT_FALSE(IS_ERR(c.tfm));
	EXPECT_EQ(c.setkey(bytes(7, 0x11), false), -EINVAL);
	EXPECT_TRUE(crypto_tfm_get_flags(crypto_cipher_tfm(c.tfm)) & CRYPTO_RES_BAD_KEY_LEN);
	EXPECT_EQ(c.setkey(unhex("133457799bbcdff1"), false), 0);
	// The handle has already cleared the flags, so this shows that a good length does not set the
	// bit again.
	EXPECT_FALSE(crypto_tfm_get_flags(crypto_cipher_tfm(c.tfm)) & CRYPTO_RES_BAD_KEY_LEN);

	cipher_handle t("des3_ede");
	ASSERT_FALSE(IS_ERR(t.tfm));
	// Two-key triple DES must be passed as 24 bytes with the first key repeated; 16 bytes are
	// refused as a bad length.
	EXPECT_EQ(t.setkey(bytes(16, 0x11), false), -EINVAL);
	EXPECT_TRUE(crypto_tfm_get_flags(crypto_cipher_tfm(t.tfm)) & CRYPTO_RES_BAD_KEY_LEN);
}

TEST_F(des, des3_ede_known_answer_and_equal_key_rules)
{
	cipher_handle t("des3_ede");
	ASSERT_FALSE(IS_ERR(t.tfm));
	bytes k = unhex("0123456789abcdef23456789abcdef01456789abcdef0123");
	// Exactly 24 characters, or three blocks. The spelling "qufck" belongs to the known answer,
	// and correcting it would change the expected ciphertext.
	bytes p(reinterpret_cast<const unsigned char *>("The qufck brown fox jump"),
		reinterpret_cast<const unsigned char *>("The qufck brown fox jump") + 24);
	ASSERT_EQ(t.setkey(k, true), 0);
	EXPECT_EQ(hex(t.run(p, true)), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
	EXPECT_EQ(hex(t.run(t.run(p, true), false)), hex(p));

	bytes a = unhex("0123456789abcdef"), b = unhex("fedcba9876543210"), c = unhex("133457799bbcdff1");
	auto cat = [](std::initializer_list<bytes> parts) {
		bytes r;
		for (auto &x : parts)
			r.insert(r.end(), x.begin(), x.end());
		return r;
	};
	// The middle step decrypts, so equal neighbours cancel and leave single DES; the check treats
	// both such pairs as weak.
	EXPECT_EQ(t.setkey(cat({ a, a, c }), true), -EINVAL);
	EXPECT_TRUE(crypto_tfm_get_flags(crypto_cipher_tfm(t.tfm)) & CRYPTO_RES_WEAK_KEY);
	EXPECT_EQ(t.setkey(cat({ a, c, c }), true), -EINVAL);
	EXPECT_EQ(t.setkey(cat({ a, a, c }), false), 0);
	EXPECT_EQ(t.setkey(cat({ a, b, a }), true), 0) << "K1 = K3 is two-key triple DES";

	// One key three times is single DES with that key.
	cipher_handle d("des");
	ASSERT_FALSE(IS_ERR(d.tfm));
	ASSERT_EQ(d.setkey(b, false), 0);
	ASSERT_EQ(t.setkey(cat({ b, b, b }), false), 0);
	// Encrypting, decrypting and encrypting with the same key leaves one encryption, so both
	// ciphers must agree on all three blocks.
	EXPECT_EQ(hex(t.run(p, true)), hex(d.run(p, true)));

	// Two equal neighbours cancel, leaving single DES with the third key
	// (A A C) or the first (A C C): a schedule taken from the wrong
	// neighbour shows here, in both directions.
	struct {
		bytes key3, single;
	} pairs[] = { { cat({ a, a, c }), c }, { cat({ a, c, c }), a } };
	for (auto &pc : pairs) {
		ASSERT_EQ(d.setkey(pc.single, false), 0);
		// The check has to be off here, as both of these keys are among those refused above.
		ASSERT_EQ(t.setkey(pc.key3, false), 0);
		EXPECT_EQ(hex(t.run(p, true)), hex(d.run(p, true))) << hex(pc.key3);
		// p is not ciphertext, but any block can be decrypted, so it serves to compare the other
		// direction as well.
		EXPECT_EQ(hex(t.run(p, false)), hex(d.run(p, false))) << hex(pc.key3);
	}
}

TEST_F(des, misaligned_buffers_give_the_aligned_result)
{
	cipher_handle c("des");
	ASSERT_FALSE(IS_ERR(c.tfm));
	// With an 8-aligned array, the key at 1, the input at 9 and the output at 17 are each one byte
	// off, and do not overlap.
	alignas(8) unsigned char buf[32] = {};
	bytes key = unhex("0123456789abcdef");
	memcpy(buf + 1, key.data(), 8);
	// This test calls the API directly instead of through the handle's setkey, so it clears the
	// flags itself.
	crypto_tfm_clear_flags(crypto_cipher_tfm(c.tfm), ~0u);
	ASSERT_EQ(crypto_cipher_setkey(c.tfm, buf + 1, 8), 0);
	// The text is 4e6f772069732074 in hex, so key and block are those of the second entry in the
	// known-answer table.
	memcpy(buf + 9, "Now is t", 8);
	crypto_cipher_encrypt_one(c.tfm, buf + 17, buf + 9);
	EXPECT_EQ(hex(buf + 17, 8), "3fa40e8a984d4815");
}

TEST_F(des, random_keys_and_blocks_match_openssl)
{
	if (!oracle::have_openssl_des())
		GTEST_SKIP() << "openssl with DES not available";
	// A fixed seed makes each run use the same keys and data, so a failure can be repeated.
	std::mt19937 rng(8);
	cipher_handle d("des"), t("des3_ede");
	ASSERT_FALSE(IS_ERR(d.tfm));
	ASSERT_FALSE(IS_ERR(t.tfm));
	for (int round = 0; round < 6; round++) {
		bytes k1 = oracle::random_bytes(rng, 8), k3 = oracle::random_bytes(rng, 24);
		// Gives 1 to 40 blocks, or 8 to 320 bytes. Whole blocks are required both by the handle's
		// run and by openssl with padding turned off.
		bytes data = oracle::random_bytes(rng, 8 * (1 + rng() % 40));
		ASSERT_EQ(d.setkey(k1, false), 0);
		ASSERT_EQ(t.setkey(k3, false), 0);
		bytes c1 = d.run(data, true), c3 = t.run(data, true);
		// The oracle returns no bytes when openssl fails, so a broken oracle shows as a mismatch,
		// not as a pass.
		EXPECT_EQ(hex(c1), hex(oracle::openssl_enc("des-ecb", k1, {}, data, false))) << hex(k1);
		EXPECT_EQ(hex(c3), hex(oracle::openssl_enc("des-ede3-ecb", k3, {}, data, false))) << hex(k3);
		EXPECT_EQ(hex(d.run(c1, false)), hex(data));
		EXPECT_EQ(hex(t.run(c3, false)), hex(data));
	}
}

TEST_F(des, key_schedules_are_wiped_when_the_transform_is_freed)
{
	for (const char *name : { "des", "des3_ede" }) {
		struct crypto_cipher *c = crypto_alloc_cipher(name, 0, 0);
		ASSERT_FALSE(IS_ERR(c));
		bytes key = unhex("0123456789abcdef23456789abcdef01456789abcdef0123");
		// strcmp is nonzero for "des3_ede", which takes all 24 bytes; "des" uses just the first 8.
		ASSERT_EQ(crypto_cipher_setkey(c, key.data(), strcmp(name, "des") ? 24 : 8), 0);
		// The helper watches for a free at exactly this address. It returns 1 if all bytes were
		// zero by then, 0 if some were not, and -1 if no such free was seen.
		EXPECT_EQ(freed_zeroed(c, [&] { crypto_free_cipher(c); }), 1) << name;
	}
}
