// The random-number kind: the shared default generator's user counting,
// the reseeding wrapper, and "krng" drawing from the entropy pool.
#include "host_prelude.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/rng.h>
#include <orvane/err.h>
#include "fake_services.h"
#include "fake_crypto_deps.h"
#include "crypto_test_env.h"

namespace {

// Adds nothing to crypto_env beyond a suite name. What the tests share is global: the entropy
// queue, the seed recorder below and crypto_default_rng.
class rng : public crypto_env {};

// Copies to the start of the pool, so a new call replaces what was queued before. The bytes must
// fit in fake_random_pool.
void queue_pool(const std::vector<unsigned char> &b)
{
	memcpy(fake_random_pool, b.data(), b.size());
	fake_random_pool_len = (unsigned)b.size();
}

// A seeded generator that records its seed and can be told to refuse it.
unsigned char seen_seed[16];
// The full length passed to the last reset, even where the recorded seed was cut to 16 bytes.
unsigned seen_len;
// What the next reset returns. It outlives a test, so the failing test puts it back to 0.
int reset_result;
// The output is constant because the tests look at the seed and not at these bytes.
int seeded_make(struct crypto_rng *, u8 *out, unsigned int n)
{
	memset(out, 0x77, n);
	return 0;
}
// Records the call before returning reset_result, so a refused seed is recorded too. A null seed
// updates the length and leaves seen_seed as it was.
int seeded_reset(struct crypto_rng *, u8 *seed, unsigned int n)
{
	seen_len = n;
	if (seed)
		memcpy(seen_seed, seed, n < 16 ? n : 16);
	return reset_result;
}

struct seeded_alg {
	struct crypto_alg alg;
	seeded_alg(const char *name, const char *driver, int prio)
	{
		memset(&alg, 0, sizeof(alg));
		// Has to follow the memset, which would wipe the link.
		INIT_LIST_HEAD(&alg.alg_list_link);
		alg.alg_flags = CRYPTO_KIND_RNG;
		alg.alg_priority = prio;
		strcpy(alg.alg_name, name);
		strcpy(alg.alg_driver_name, driver);
		alg.alg_frontend = &crypto_rng_type;
		// Filled by position, so the order of the members matters.
		alg.alg_u.rng = { seeded_make, seeded_reset, 8 };
	}
};

} // namespace

TEST_F(rng, default_generator_is_krng_counted_per_user_and_freed_by_the_last)
{
	// The test has to create the generator itself to see the count start from nothing, so it skips
	// if one exists.
	if (crypto_default_rng)
		GTEST_SKIP() << "the shared generator exists already in this process";
	ASSERT_EQ(crypto_get_default_rng(), 0);
	struct crypto_rng *first = crypto_default_rng;
	ASSERT_NE(first, nullptr);
	EXPECT_STREQ(crypto_tfm_alg_name(crypto_rng_tfm(first)), "stdrng");
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(first)), "krng");
	EXPECT_EQ(crypto_rng_seedsize(first), 0u);

	// Now there are two users: the first put leaves the pointer in place, the second brings it to
	// null.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_EQ(crypto_default_rng, first) << "a second user only counts";
	crypto_put_default_rng();
	EXPECT_EQ(crypto_default_rng, first);
	crypto_put_default_rng();
	EXPECT_EQ(crypto_default_rng, nullptr) << "the last user frees it";

	// After a full release a new get creates the generator again. The put leaves none behind for
	// later tests.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_NE(crypto_default_rng, nullptr);
	crypto_put_default_rng();
}

TEST_F(rng, krng_draws_from_the_entropy_pool_and_reset_needs_no_memory)
{
	struct crypto_rng *r = crypto_alloc_rng("krng", 0, 0);
	ASSERT_FALSE(IS_ERR(r));
	std::vector<unsigned char> pool = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
	queue_pool(pool);
	unsigned char out[10] = {};
	EXPECT_EQ(crypto_rng_get_bytes(r, out, 10), 0);
	EXPECT_EQ(memcmp(out, pool.data(), 10), 0);

	// Makes the next slab allocation fail. A reset with no seed and length 0 must succeed all the
	// same, so it cannot be allocating a buffer.
	fake_slab_fail_after = 0;
	EXPECT_EQ(crypto_rng_reset(r, nullptr, 0), 0);
	fake_slab_fail_after = -1;
	crypto_free_rng(r);
}

TEST_F(rng, reset_without_a_seed_draws_one_of_the_requested_length)
{
	// Static, so the registered record stays valid even if a failed ASSERT leaves the test early.
	static seeded_alg s("seeded_test_rng", "seeded_test_rng-drv", 0);
	ASSERT_EQ(crypto_register_alg(&s.alg), 0);
	struct crypto_rng *r = crypto_alloc_rng("seeded_test_rng", 0, 0);
	ASSERT_FALSE(IS_ERR(r));
	reset_result = 0;

	// Exactly the eight bytes the reset has to draw; the checks on 0xa1 and 0xa8 pin both ends.
	queue_pool({ 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8 });
	EXPECT_EQ(crypto_rng_reset(r, nullptr, 8), 0);
	EXPECT_EQ(seen_len, 8u);
	EXPECT_EQ(seen_seed[0], 0xa1);
	EXPECT_EQ(seen_seed[7], 0xa8);

	// A given seed is passed on with its own length, 4, and the pool is not used in its place.
	u8 given[4] = { 9, 8, 7, 6 };
	EXPECT_EQ(crypto_rng_reset(r, given, 4), 0);
	EXPECT_EQ(seen_len, 4u);
	EXPECT_EQ(seen_seed[0], 9);

	// Drawing a seed needs a buffer of the requested length, so here, unlike with length 0, the
	// failed allocation is reported.
	fake_slab_fail_after = 0;
	EXPECT_EQ(crypto_rng_reset(r, nullptr, 8), -ENOMEM);
	fake_slab_fail_after = -1;
	crypto_free_rng(r);
	EXPECT_EQ(crypto_unregister_alg(&s.alg), 0);
}

TEST_F(rng, a_failing_reset_leaves_no_default_generator_and_no_user)
{
	if (crypto_default_rng)
		GTEST_SKIP() << "the shared generator exists already in this process";
	// Priority 300 beats the 200 of krng, so a request for "stdrng" gets this generator.
	static seeded_alg s("stdrng", "failing_test_rng", 300);
	ASSERT_EQ(crypto_register_alg(&s.alg), 0);
	reset_result = -EIO;
	EXPECT_EQ(crypto_get_default_rng(), -EIO);
	EXPECT_EQ(crypto_default_rng, nullptr);
	reset_result = 0;
	// Must come before the next get, which would otherwise pick this generator again.
	EXPECT_EQ(crypto_unregister_alg(&s.alg), 0);

	// No user was counted: one get and one put leave it freed again.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(crypto_default_rng)), "krng");
	crypto_put_default_rng();
	EXPECT_EQ(crypto_default_rng, nullptr);
}

extern "C" int crypto_proc_init(void);

TEST_F(rng, proc_crypto_lists_the_built_ins_newest_first_with_the_stdrng_record)
{
	ASSERT_EQ(crypto_proc_init(), 0);
	std::string text = fake_proc_read("crypto");
	// Both lines are searched for together, so a record of the same name from another driver does
	// not match.
	size_t at = text.find("name         : stdrng\ndriver       : krng\n");
	ASSERT_NE(at, std::string::npos) << text;
	// The cut stops before the blank line and drops the record's last newline. That is why the
	// seedsize search below has no \n while the others do.
	std::string rec = text.substr(at, text.find("\n\n", at) - at);
	EXPECT_NE(rec.find("priority     : 200\n"), std::string::npos) << rec;
	EXPECT_NE(rec.find("selftest     : passed\n"), std::string::npos) << rec;
	EXPECT_NE(rec.find("type         : rng\n"), std::string::npos) << rec;
	EXPECT_NE(rec.find("seedsize     : 0"), std::string::npos) << rec;
	// Start-up order, newest first.
	size_t r = text.find("name         : stdrng"), d3 = text.find("name         : des3_ede"),
	       d = text.find("name         : des\n"), m = text.find("name         : md5");
	EXPECT_TRUE(r < d3 && d3 < d && d < m) << text;
}
