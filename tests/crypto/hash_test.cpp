// The old single-call hash interface over an shash: a kind-8 allocation
// finds the shash, digest takes the one-page fast path or the walk, and
// init, update and final work over scatterlists.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/hash.h>

using namespace kinds_test;

namespace {

// SetUp zeroes both counters before a test runs, and the digest test clears digest_calls again for
// each of its cases.
unsigned digest_calls, update_calls;
std::vector<u8> seen_key;

int fl_update(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	update_calls++;
	fl_feed(desc, data, len);
	return 0;
}
// Runs the same init, update and final steps as a caller would, so the result is the same by
// either route. Only digest_calls tells them apart: it rises when the one-shot operation is used
// and stays put when the three steps are called separately.
int fl_digest(struct shash_op_state *desc, const u8 *data, unsigned int len, u8 *out)
{
	digest_calls++;
	fl_init(desc);
	fl_update(desc, data, len);
	return fl_final(desc, out);
}
int fl_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	seen_key.assign(key, key + keylen);
	return 0;
}

// The digest is 8 bytes because Fletcher::out writes two 32-bit words, a and then b.
struct shash_alg alg = [] {
	struct shash_alg a = {};
	a.init = fl_init;
	a.update = fl_update;
	a.final = fl_final;
	a.digest = fl_digest;
	a.setkey = fl_setkey;
	a.descsize = sizeof(fl_state);
	a.digestsize = 8;
	a.base.alg_block_size = 8;
	strcpy(a.base.alg_name, "kt-oldhash");
	return a;
}();

struct OldHash : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		ASSERT_EQ(crypto_register_shash(&alg), 0);
	}
	static void TearDownTestSuite() { crypto_unregister_shash(&alg); }
	void SetUp() override
	{
		tfm = crypto_alloc_hash("kt-oldhash", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
		desc.tfm = tfm;
		desc.flags = 0;
		digest_calls = update_calls = 0;
	}
	void TearDown() override
	{
		crypto_free_hash(tfm);
		// Checked after each test, so a walk that left a page mapped fails the test that caused
		// it.
		EXPECT_EQ(kmaps_outstanding(), 0);
	}
	struct crypto_hash *tfm;
	struct hash_op_state desc;
};

TEST_F(OldHash, a_kind_8_allocation_finds_the_shash)
{
	EXPECT_EQ(crypto_hash_digestsize(tfm), 8u);
	EXPECT_EQ(crypto_hash_tfm(tfm)->crt_alg, &alg.base);
	u8 key[3] = {1, 2, 3};
	ASSERT_EQ(crypto_hash_setkey(tfm, key, 3), 0);
	EXPECT_EQ(seen_key, std::vector<u8>(key, key + 3));
}

TEST_F(OldHash, digest_takes_the_fast_path_inside_one_page_else_the_walk)
{
	PageBuf buf(2);
	std::vector<u8> msg = pattern(6000, 8);
	memcpy(buf.p + 100, msg.data(), 6000);
	// The data starts at page offset 100. 150 bytes of a 200-byte entry go the fast way, while 200
	// of 200 must take the walk although they also fit the page, so the length has to be strictly
	// below the entry's.
	struct {
		unsigned entry_len, nbytes;
		bool fast;
	} cases[] = {{200, 150, true}, {200, 200, false}, {6000, 5000, false}};
	for (auto &c : cases) {
		SgList sg({{buf.p + 100, c.entry_len}});
		u8 out[8];
		digest_calls = 0;
		ASSERT_EQ(crypto_hash_digest(&desc, sg.get(), c.nbytes, out), 0);
		EXPECT_EQ(digest_calls, c.fast ? 1u : 0u) << c.nbytes;
		EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(msg.data(), c.nbytes)) << c.nbytes;
	}
}

TEST_F(OldHash, init_update_final_over_several_entries)
{
	PageBuf buf(3);
	std::vector<u8> msg = pattern(9000, 9);
	memcpy(buf.p + 3, msg.data(), 4000);
	// The first piece ends at offset 4003 and the second starts at 4200. The gap holds zeros that
	// belong to neither entry, so reading past the first entry would change the sum.
	memcpy(buf.p + 4200, msg.data() + 4000, 5000);
	SgList sg({{buf.p + 3, 4000}, {buf.p + 4200, 5000}});
	u8 out[8];
	ASSERT_EQ(crypto_hash_init(&desc), 0);
	ASSERT_EQ(crypto_hash_update(&desc, sg.get(), 9000), 0);
	ASSERT_EQ(crypto_hash_final(&desc, out), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(msg.data(), 9000));
}

} // namespace
