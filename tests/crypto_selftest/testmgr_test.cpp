// The algorithm self-tests, run for real by the manager at each
// registration. A program of its own: the other crypto tests link the
// support library's stand-in for the self-test instead.
#include "host_prelude.h"
#include "../crypto/kernel_string_shield.h"
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/hash.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/crypto/testmgr.h>
#include <orvane/err.h>
#include "fake_printk.h"
#include "../crypto/crypto_test_env.h"

namespace {

class testmgr : public crypto_env {};

// A plain substring search over the whole captured log, so text from an earlier step still matches
// until fake_printk_clear() runs.
bool log_has(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

// A "des" that is wrong: the identity.
int ident_setkey(struct crypto_tfm *, const u8 *, unsigned int) { return 0; }
// Serves as both encrypt and decrypt, so a round trip gives the input back; only a comparison with
// known output shows it is wrong. memmove allows dst and src to be the same block.
void ident_block(struct crypto_tfm *, u8 *dst, const u8 *src) { memmove(dst, src, 8); }

// A "des" that is right but never refuses a weak key: it runs the real one
// with the check taken off.
struct crypto_cipher *lax_inner;
int lax_setkey(struct crypto_tfm *, const u8 *key, unsigned int len)
{
	// Clearing every flag drops what an earlier call left on the inner transform. The flags set on
	// the outer one are never passed down, so a request to refuse weak keys does not reach the
	// real cipher.
	crypto_tfm_clear_flags(crypto_cipher_tfm(lax_inner), ~0u);
	return crypto_cipher_setkey(lax_inner, key, len);
}
void lax_encrypt(struct crypto_tfm *, u8 *dst, const u8 *src) { crypto_cipher_encrypt_one(lax_inner, dst, src); }
void lax_decrypt(struct crypto_tfm *, u8 *dst, const u8 *src) { crypto_cipher_decrypt_one(lax_inner, dst, src); }

void cipher_record(struct crypto_alg *alg, const char *driver, int prio,
		   int (*setkey)(struct crypto_tfm *, const u8 *, unsigned int),
		   void (*enc)(struct crypto_tfm *, u8 *, const u8 *), void (*dec)(struct crypto_tfm *, u8 *, const u8 *))
{
	// Has to come before the list head is set up, which it would wipe. It also leaves
	// CRYPTO_FLAG_TESTED clear, so the flag can only appear through registration.
	memset(alg, 0, sizeof(*alg));
	INIT_LIST_HEAD(&alg->alg_list_link);
	alg->alg_flags = CRYPTO_KIND_CIPHER;
	alg->alg_block_size = 8;
	alg->alg_priority = prio;
	strcpy(alg->alg_name, "des");
	strcpy(alg->alg_driver_name, driver);
	alg->alg_u.cipher = { 8, 8, setkey, enc, dec };
}

// An "md5" whose digest is all zeros.
int zero_init(struct shash_op_state *) { return 0; }
int zero_update(struct shash_op_state *, const u8 *, unsigned int) { return 0; }
int zero_final(struct shash_op_state *, u8 *out)
{
	// Fills exactly the 16 bytes that the record below declares as its digestsize.
	memset(out, 0, 16);
	return 0;
}

} // namespace

TEST_F(testmgr, built_in_algorithms_pass_and_are_handed_out)
{
	for (const char *name : { "md5", "des", "des3_ede", "stdrng" })
		EXPECT_TRUE(crypto_has_alg(name, 0, 0)) << name;
	struct crypto_shash *h = crypto_alloc_shash("hmac(md5)", 0, 0);
	ASSERT_FALSE(IS_ERR(h)) << "hmac(md5) passes its 7 vectors";
	crypto_free_shash(h);
	for (const char *name : { "cbc(des)", "cbc(des3_ede)" }) {
		struct crypto_blkcipher *b = crypto_alloc_blkcipher(name, 0, 0);
		EXPECT_FALSE(IS_ERR(b)) << name;
		if (!IS_ERR(b))
			crypto_free_blkcipher(b);
	}
	// Matches error-level lines only: the "<6>alg: No test for stdrng" notice does not trip it.
	EXPECT_FALSE(log_has("<3>alg:")) << fake_printk_log;
}

TEST_F(testmgr, direct_runs_of_the_table)
{
	// The algorithms passed at registration: run again on the tested entries.
	fake_printk_clear();
	EXPECT_EQ(alg_test("md5-generic", "md5", CRYPTO_KIND_SHASH, 0), 0);
	// The single-block cipher runs the "ecb(des)" suites without an ecb template.
	EXPECT_EQ(alg_test("des-generic", "des", CRYPTO_KIND_CIPHER, 0), 0);
	EXPECT_EQ(alg_test("des3_ede-generic", "des3_ede", CRYPTO_KIND_CIPHER, 0), 0);
	EXPECT_EQ(alg_test("cbc(des-generic)", "cbc(des)", CRYPTO_KIND_BLKCIPHER, 0), 0);
	EXPECT_FALSE(log_has("<3>")) << fake_printk_log;

	fake_printk_clear();
	EXPECT_EQ(alg_test("krng", "stdrng", CRYPTO_KIND_RNG, 0), 0);
	// Compares the whole log, hence the clear just before. Having no test counts as a pass: the
	// result is 0 and only this notice tells.
	EXPECT_STREQ(fake_printk_log, "<6>alg: No test for stdrng (krng)\n");

	// "ecb(" + 60 characters + ")" does not fit 64 bytes.
	std::string longname(60, 'x');
	// The wrapped name is 4 + 60 + 1 = 65 characters, before its ending null.
	EXPECT_EQ(alg_test("x", longname.c_str(), CRYPTO_KIND_CIPHER, 0), -ENAMETOOLONG);
}

TEST_F(testmgr, table_lookup_finds_every_kind_and_nothing_else)
{
	for (const char *name : { "__driver-cbc-aes-aesni", "ansi_cprng", "cbc(des)", "cbc(des3_ede)", "crc32c",
				  "ecb(__aes-aesni)", "ecb(des)", "ecb(des3_ede)", "hmac(md5)", "md5", "salsa20",
				  "zlib" })
		EXPECT_GE(alg_find_test(name), 0) << name;
	// "des" is listed only in its "ecb(des)" form, "cbc(des" shows that a prefix is no match, and
	// "" and "zzz" sort before and after the names above.
	for (const char *name : { "stdrng", "des", "cbc(des", "", "zzz", "md5-generic" })
		EXPECT_EQ(alg_find_test(name), -1) << name;
	EXPECT_EQ(alg_find_test("__driver-cbc-aes-aesni"), 0);
	// The result is a position in the table, so an entry added ahead of "zlib" shifts this number.
	EXPECT_EQ(alg_find_test("zlib"), 72);
}

TEST_F(testmgr, a_wrong_implementation_fails_and_is_not_handed_out)
{
	// Static, because a failing ASSERT leaves the function early and the record may still be
	// registered then.
	static struct crypto_alg broken;
	cipher_record(&broken, "broken-des", 500, ident_setkey, ident_block, ident_block);
	fake_printk_clear();
	// Registration returns 0 even though the self-test fails; the failure shows in the log and in
	// the missing tested flag.
	ASSERT_EQ(crypto_register_alg(&broken), 0);
	EXPECT_TRUE(log_has("<3>alg: cipher: Test 1 failed on encryption for broken-des\n")) << fake_printk_log;
	EXPECT_FALSE(broken.alg_flags & CRYPTO_FLAG_TESTED);

	// The higher priority does not help it: lookups find only tested entries.
	struct crypto_cipher *c = crypto_alloc_cipher("des", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_cipher_tfm(c)), "des-generic");
	crypto_free_cipher(c);
	// Asking by the exact driver name does not get round the missing flag either.
	c = crypto_alloc_cipher("broken-des", 0, 0);
	EXPECT_TRUE(IS_ERR(c));
	if (!IS_ERR(c))
		crypto_free_cipher(c);
	// A failed entry stays registered, so it still has to be taken off by hand.
	EXPECT_EQ(crypto_unregister_alg(&broken), 0);

	static struct shash_alg zero;
	memset(&zero, 0, sizeof(zero));
	INIT_LIST_HEAD(&zero.base.alg_list_link);
	zero.init = zero_init;
	zero.update = zero_update;
	zero.final = zero_final;
	zero.descsize = 8;
	zero.digestsize = 16;
	zero.base.alg_block_size = 64;
	zero.base.alg_priority = 300;
	strcpy(zero.base.alg_name, "md5");
	strcpy(zero.base.alg_driver_name, "zero-md5");
	fake_printk_clear();
	ASSERT_EQ(crypto_register_shash(&zero), 0);
	EXPECT_TRUE(log_has("<3>alg: hash: Test 1 failed for zero-md5\n")) << fake_printk_log;
	struct crypto_shash *h = crypto_alloc_shash("md5", 0, 0);
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(h)), "md5-generic");
	crypto_free_shash(h);
	EXPECT_EQ(crypto_unregister_shash(&zero), 0);
}

TEST_F(testmgr, accepting_the_weak_key_fails_the_des_suite)
{
	// Asked for by driver name to get the real cipher, and before lax is registered, since
	// registration runs the self-test and that already calls lax_setkey.
	lax_inner = crypto_alloc_cipher("des-generic", 0, 0);
	ASSERT_FALSE(IS_ERR(lax_inner));
	static struct crypto_alg lax;
	cipher_record(&lax, "lax-des", 100, lax_setkey, lax_encrypt, lax_decrypt);
	fake_printk_clear();
	ASSERT_EQ(crypto_register_alg(&lax), 0);
	EXPECT_FALSE(lax.alg_flags & CRYPTO_FLAG_TESTED);
	// Getting as far as test 3 means the earlier vectors passed, as the real cipher does the work.
	EXPECT_TRUE(log_has("<3>alg: cipher: setkey failed on test 3 for lax-des: flags=100\n")) << fake_printk_log;
	// The flag is set in the mask but not in the type, which selects entries whose flag is clear;
	// with mask 0 the look-up would want a tested one.
	EXPECT_EQ(alg_test("lax-des", "des", CRYPTO_KIND_CIPHER, CRYPTO_FLAG_TESTED), -EINVAL) << "an untested entry";
	EXPECT_EQ(crypto_unregister_alg(&lax), 0);
	// Freed last, because lax's callbacks use it for as long as lax is registered.
	crypto_free_cipher(lax_inner);
}
