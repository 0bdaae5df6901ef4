// "chainiv": each request's IV is the IV the previous one left behind, the
// first seeded once from the default generator; the asynchronous form
// queues requests that arrive while one is being encrypted.
#include "ivgen_test_support.h"
#include "crypto_oracle.h"
#include "crypto_test_env.h"
#include "fake_workqueue.h"

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

namespace {

// Runs the chained-IV wrapper through ivgen::request over cbc(des), over a cipher that re-enters
// the wrapper, and in the form that a plain "cbc(des)" lookup yields. A test allocates a
// transform, sets a key where the cipher needs one, encrypts several requests in place and
// compares r.giv with the last 8 ciphertext bytes of the last successful request. The subsystem is
// brought up once per process, so the random pool, the default generator and the registered
// algorithms carry over from one test to the next.
class chainiv : public crypto_env {};

} // namespace

TEST_F(chainiv, synchronous_requests_chain_and_seed_once)
{
	// A synchronous requester gets the synchronous form.
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(cbc(des))", 0, CRYPTO_FLAG_ASYNC);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_FALSE(crypto_ablkcipher_tfm(tfm)->crt_alg->alg_flags & CRYPTO_FLAG_ASYNC);
	bytes key = unhex("0123456789abcdef");
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), 8), 0);

	bytes seed = unhex("a0a1a2a3a4a5a6a7");
	// Ten bytes are queued for an 8-byte IV, so a correct seeding leaves the two 0xee bytes; a
	// length still at 2 after the second request then proves there was no further draw.
	ivgen::queue_pool({ 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xee, 0xee });

	std::mt19937 rng(106);
	bytes p1 = oracle::random_bytes(rng, 24), p2 = oracle::random_bytes(rng, 16);
	ivgen::request r(tfm);
	// Encryption overwrites the buffer it is given, so p1 and p2 stay untouched as plaintext for
	// the oracle.
	bytes c1 = p1;
	ASSERT_EQ(r.givencrypt(c1.data(), 24, 1), 0);
	EXPECT_EQ(hex(r.giv, 8), hex(seed)) << "the first IV comes from the generator";
	EXPECT_EQ(fake_random_pool_len, 2u) << "exactly IV-size bytes were drawn";
	EXPECT_EQ(hex(c1), hex(ivgen::cbc_des(key, seed, p1)));

	bytes c2 = p2;
	ASSERT_EQ(r.givencrypt(c2.data(), 16, 2), 0);
	// 24 bytes are three blocks, so the IV expected here is bytes 16 to 23 of c1.
	EXPECT_EQ(hex(r.giv, 8), hex(bytes(c1.end() - 8, c1.end()))) << "the next IV is the last ciphertext block";
	EXPECT_EQ(fake_random_pool_len, 2u) << "later requests draw nothing";
	EXPECT_EQ(hex(c2), hex(ivgen::cbc_des(key, bytes(c1.end() - 8, c1.end()), p2)));
	// The pool is global; the two leftover bytes are dropped so that a later test does not draw
	// them.
	fake_random_pool_len = 0;
	crypto_free_ablkcipher(tfm);
}

TEST_F(chainiv, cipher_errors_are_returned_and_leave_the_iv)
{
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(cbc(des))", 0, CRYPTO_FLAG_ASYNC);
	ASSERT_FALSE(IS_ERR(tfm));
	bytes key = unhex("0123456789abcdef");
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), 8), 0);
	ivgen::request r(tfm);
	bytes a(16, 1);
	ASSERT_EQ(r.givencrypt(a.data(), 16, 1), 0);
	// 12 bytes are not a whole number of 8-byte blocks, which makes the cipher itself fail after
	// the wrapper has accepted the request.
	bytes bad(12, 2);
	EXPECT_EQ(r.givencrypt(bad.data(), 12, 2), -EINVAL);
	bytes b(8, 3);
	ASSERT_EQ(r.givencrypt(b.data(), 8, 3), 0);
	// By now a holds ciphertext, so its last 8 bytes are what the first request left as the next
	// IV.
	EXPECT_EQ(hex(r.giv, 8), hex(bytes(a.end() - 8, a.end()))) << "the failed request did not move the IV";
	crypto_free_ablkcipher(tfm);
}

// An asynchronous chainiv over a cipher that, while encrypting the first
// request, sees a second request arrive.
namespace {
// The cipher callback has no argument for test state, so the test passes it through these globals.
// The result starts at 1, which is neither success nor a negative error, so a nested request that
// was never made shows up.
ivgen::request *reentrant_second;
u8 *reentrant_buf;
int reentrant_result = 1;
// Leaves the data alone and reports success. It runs once for the first request, where it submits
// the second, and again when the work queue encrypts the second.
int reenter_crypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int n)
{
	if (reentrant_second) {
		ivgen::request *r = reentrant_second;
		// Cleared before the nested submission, so that the later run for the second request finds
		// null and does not submit it again.
		reentrant_second = nullptr;
		reentrant_result = r->givencrypt(reentrant_buf, 8, 2);
	}
	return 0;
}
} // namespace

TEST_F(chainiv, asynchronous_request_in_flight_queues_the_next_for_the_work_queue)
{
	static ivgen::recording_cipher rc("reenter_test_cipher", 8, 8);
	rc.alg.alg_u.blkcipher.encrypt = reenter_crypt;
	ASSERT_EQ(crypto_register_alg(&rc.alg), 0);

	// With the async bit absent from the mask, either form may be handed out, unlike in the tests
	// above that rule the asynchronous one out.
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(reenter_test_cipher)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_TRUE(crypto_ablkcipher_tfm(tfm)->crt_alg->alg_flags & CRYPTO_FLAG_ASYNC);

	ivgen::request first(tfm), second(tfm);
	u8 b1[8] = {}, b2[8] = {};
	// Both globals must be set before the first request starts, because the nested submission
	// happens inside that call.
	reentrant_second = &second;
	reentrant_buf = b2;
	EXPECT_EQ(first.givencrypt(b1, 8, 1), 0);
	EXPECT_EQ(reentrant_result, -EINPROGRESS) << "the second request was queued";
	// Nothing has run the work queue yet, so a completion at this point would mean the second
	// request was encrypted while the first was in flight.
	EXPECT_EQ(second.completions, 0);

	EXPECT_GE(fake_workqueue_run(), 1u);
	EXPECT_EQ(second.completions, 1) << "the work queue encrypted it and called its completion";
	EXPECT_EQ(second.done_err, 0);
	EXPECT_EQ(fake_workqueue_pending(), 0u);

	// The transform goes first, since it uses the algorithm that is unregistered next.
	crypto_free_ablkcipher(tfm);
	EXPECT_EQ(crypto_unregister_alg(&rc.alg), 0);
}

TEST_F(chainiv, default_wrapper_of_a_plain_cbc_cipher)
{
	// Asking for IV generation from "cbc(des)" builds chainiv under the same names.
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("cbc(des)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	const struct crypto_alg *alg = crypto_ablkcipher_tfm(tfm)->crt_alg;
	// The kind is a field of several bits, so it is masked and compared for equality instead of
	// tested as a single flag.
	EXPECT_EQ(alg->alg_flags & CRYPTO_KIND_MASK, (u32)CRYPTO_KIND_GIVCIPHER);
	EXPECT_TRUE(alg->alg_flags & CRYPTO_FLAG_DEFAULT_GENIV);
	EXPECT_STREQ(alg->alg_name, "cbc(des)");
	bytes key = unhex("0123456789abcdef");
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), 8), 0);
	ivgen::request r(tfm);
	bytes a(16, 7), b(8, 9);
	ASSERT_EQ(r.givencrypt(a.data(), 16, 1), 0);
	ASSERT_EQ(r.givencrypt(b.data(), 8, 2), 0);
	// No random bytes were queued here, so the first IV is not checked, only the link from the
	// first request to the second.
	EXPECT_EQ(hex(r.giv, 8), hex(bytes(a.end() - 8, a.end())));
	crypto_free_ablkcipher(tfm);
}

// A generator whose first draw fails.
namespace {
int flaky_calls;
int flaky_make(struct crypto_rng *, u8 *out, unsigned int n)
{
	// The counter is tested before it is raised: call 0 fails without writing to out, and later
	// calls fill it with 0x42.
	if (flaky_calls++ == 0)
		return -EIO;
	memset(out, 0x42, n);
	return 0;
}
int flaky_reset(struct crypto_rng *, u8 *, unsigned int) { return 0; }
} // namespace

TEST_F(chainiv, a_failed_first_seeding_is_retried_by_the_next_request)
{
	// An existing default generator would be used in place of the failing one registered below,
	// and the first draw would then not fail.
	if (crypto_default_rng)
		GTEST_SKIP() << "the shared generator exists already in this process";
	// The record stays registered when the test ends, so it needs static storage.
	static struct crypto_alg flaky;
	memset(&flaky, 0, sizeof(flaky));
	INIT_LIST_HEAD(&flaky.alg_list_link);
	flaky.alg_flags = CRYPTO_KIND_RNG;
	// Among algorithms of one name a lookup prefers the higher priority, so this value has to beat
	// other "stdrng" entries.
	flaky.alg_priority = 400;
	strcpy(flaky.alg_name, "stdrng");
	strcpy(flaky.alg_driver_name, "flaky_test_rng");
	flaky.alg_frontend = &crypto_rng_type;
	flaky.alg_u.rng = { flaky_make, flaky_reset, 0 };
	ASSERT_EQ(crypto_register_alg(&flaky), 0);

	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("chainiv(cbc(des))", 0, CRYPTO_FLAG_ASYNC);
	ASSERT_FALSE(IS_ERR(tfm));
	bytes key = unhex("0123456789abcdef");
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key.data(), 8), 0);
	ivgen::request r(tfm);
	bytes a(8, 1);
	EXPECT_EQ(r.givencrypt(a.data(), 8, 1), -EIO);
	EXPECT_EQ(r.givencrypt(a.data(), 8, 2), 0) << "the next request seeds again";
	EXPECT_EQ(hex(r.giv, 8), "4242424242424242");
	// One failed draw plus one successful draw; the IV of the second request is therefore freshly
	// seeded, not chained.
	EXPECT_EQ(flaky_calls, 2);
	crypto_free_ablkcipher(tfm);
}
