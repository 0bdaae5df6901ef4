// The asynchronous hash kind: an shash behind the adapter (digest fast path
// and walk, finup, export), the result bounce, and a native ahash without
// finup completing synchronously and later.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/hash.h>

using namespace kinds_test;

namespace {

// Length of each update the shash receives. The digest alone cannot show whether the fast path or
// the walk was taken, but the pieces can.
std::vector<unsigned> update_lens;

int fl_update(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	update_lens.push_back(len);
	fl_feed(desc, data, len);
	return 0;
}
// Has no setkey, so the adapter must answer -ENOSYS for a key. The align mask of 3 is what makes a
// result at an odd address need a bounce.
struct shash_alg sh_alg = [] {
	struct shash_alg a = {};
	a.init = fl_init;
	a.update = fl_update;
	a.final = fl_final;
	a.descsize = sizeof(fl_state);
	a.digestsize = 8;
	a.base.alg_block_size = 4;
	a.base.alg_align_mask = 3;
	strcpy(a.base.alg_name, "kt-ahash-over-shash");
	return a;
}();

// A native ahash without finup; in async mode update finishes later.
Fletcher native_state;
// Set by a test to make na_update() put off its work; SetUp() clears it.
bool native_async;
// The request whose update was put off. The test finishes it by hand in the place of a driver.
struct ahash_req *native_pending;
unsigned long native_key_addr;

// Walks the request's list piece by piece. A positive n is the number of bytes mapped at
// walk.data; zero at the end, or a negative error, stops the loop. Each step must go through
// crypto_hash_walk_done(), which also releases the mapping.
void native_feed(struct ahash_req *req)
{
	struct crypto_hash_walk walk;
	for (int n = crypto_hash_walk_first(req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
		native_state.feed(walk.data, n);
}
// The state is one global, not one per request, so native hashes must not be interleaved.
int na_init(struct ahash_req *req)
{
	native_state = Fletcher();
	return 0;
}
// In async mode no data is fed before returning: the test must call native_feed() itself and then
// the request's completion.
int na_update(struct ahash_req *req)
{
	if (native_async) {
		native_pending = req;
		return -EINPROGRESS;
	}
	native_feed(req);
	return 0;
}
// Finishes at once in both modes. It writes to req->result, which may be a temporary buffer at
// that moment and not the caller's.
int na_final(struct ahash_req *req)
{
	native_state.out(req->result);
	return 0;
}
int na_digest(struct ahash_req *req)
{
	na_init(req);
	native_feed(req);
	return na_final(req);
}
int na_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	native_key_addr = (unsigned long)key;
	return 0;
}

// Leaves finup, export and import unset on purpose: finup must then be made from update and final,
// and the other two must report -ENOSYS.
struct ahash_alg native_alg = [] {
	struct ahash_alg a = {};
	a.init = na_init;
	a.update = na_update;
	a.final = na_final;
	a.digest = na_digest;
	a.setkey = na_setkey;
	a.digestsize = 8;
	a.base.alg_flags = CRYPTO_FLAG_ASYNC;
	a.base.alg_block_size = 16;
	a.base.alg_align_mask = 3;
	strcpy(a.base.alg_name, "kt-ahash-native");
	return a;
}();

std::vector<u8> reference(const std::vector<u8> &m) { return fl_reference(m.data(), m.size()); }

int completions, completion_err;
void *completion_data;
// Records the last call. The data pointer is kept to prove that the caller's own value was put
// back before its completion ran.
void on_complete(struct crypto_async_req *req, int err)
{
	completions++;
	completion_err = err;
	completion_data = req->data;
}

// Owns each transform and request made through alloc() and request(), and registers one hash of
// each sort for the suite.
struct Ahash : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		ASSERT_EQ(crypto_register_shash(&sh_alg), 0);
		ASSERT_EQ(crypto_register_ahash(&native_alg), 0);
	}
	static void TearDownTestSuite()
	{
		crypto_unregister_ahash(&native_alg);
		crypto_unregister_shash(&sh_alg);
	}
	void SetUp() override
	{
		update_lens.clear();
		completions = 0;
		native_async = false;
	}
	void TearDown() override
	{
		// Requests go before the transforms they point to, and the mapping count is checked when
		// both are gone.
		for (auto *r : reqs)
			std::free(r);
		for (auto *t : tfms)
			crypto_free_ahash(t);
		EXPECT_EQ(kmaps_outstanding(), 0);
	}
	// Uses EXPECT and a null return, because ASSERT works only in functions returning void;
	// callers check with ASSERT_TRUE.
	struct crypto_ahash *alloc(const char *name)
	{
		struct crypto_ahash *t = crypto_alloc_ahash(name, 0, 0);
		EXPECT_FALSE(IS_ERR(t)) << name << " " << PTR_ERR(t);
		if (IS_ERR(t))
			return nullptr;
		tfms.push_back(t);
		return t;
	}
	// Allocates the request with the transform's extra room and passes the fixture as completion
	// data, which tests compare with this.
	struct ahash_req *request(struct crypto_ahash *t, struct sg_entry *sg, unsigned n, u8 *result)
	{
		auto *r = (struct ahash_req *)std::calloc(1, sizeof(struct ahash_req) + crypto_ahash_reqsize(t));
		ahash_request_set_tfm(r, t);
		ahash_request_set_callback(r, 0, on_complete, this);
		ahash_request_set_crypt(r, sg, result, n);
		reqs.push_back(r);
		return r;
	}
	std::vector<struct crypto_ahash *> tfms;
	std::vector<struct ahash_req *> reqs;
};

TEST_F(Ahash, digest_over_one_entry_takes_the_fast_path_only_inside_its_page)
{
	struct crypto_ahash *t = alloc("kt-ahash-over-shash");
	ASSERT_TRUE(t);
	PageBuf buf(2);
	std::vector<u8> msg = pattern(200, 4);
	struct {
		unsigned offset, entry_len, nbytes;
		std::vector<unsigned> updates;
	} cases[] = {
		{0, 200, 100, {100}},       // shorter than the entry and the page: one call
		{4000, 100, 100, {96, 4}},  // only 96 bytes left in the page: the walk, two pages
		{8, 100, 100, {100}},       // the whole entry: the walk, one piece
	};
	for (auto &c : cases) {
		// The second case starts at 4000, so 4096 - 4000 = 96 bytes fit in the first page and the
		// remaining 4 come as a second update.
		memcpy(buf.p + c.offset, msg.data(), c.entry_len);
		SgList sg({{buf.p + c.offset, c.entry_len}});
		alignas(8) u8 out[8];
		update_lens.clear();
		struct ahash_req *r = request(t, sg.get(), c.nbytes, out);
		ASSERT_EQ(crypto_ahash_digest(r), 0);
		// A digest that finishes at once returns its result and must not call the completion as
		// well.
		EXPECT_EQ(completions, 0);
		EXPECT_EQ(update_lens, c.updates) << c.offset;
		EXPECT_EQ(std::vector<u8>(out, out + 8),
			  reference(std::vector<u8>(msg.begin(), msg.begin() + c.nbytes)))
			<< c.offset;
	}
}

TEST_F(Ahash, update_finup_and_export_over_several_entries)
{
	struct crypto_ahash *t = alloc("kt-ahash-over-shash");
	ASSERT_TRUE(t);
	PageBuf buf(3);
	std::vector<u8> msg = pattern(5000, 5);
	// The message is split 3000 + 2000. The first part starts at an odd address; the second starts
	// 2 bytes before the page boundary at 8192, so both alignment and page crossing are exercised.
	memcpy(buf.p + 1, msg.data(), 3000);
	memcpy(buf.p + 8190, msg.data() + 3000, 2000);
	SgList first({{buf.p + 1, 1000}, {buf.p + 1001, 2000}});
	SgList second({{buf.p + 8190, 2000}});
	alignas(8) u8 out[8];

	struct ahash_req *r = request(t, first.get(), 3000, out);
	ASSERT_EQ(crypto_ahash_init(r), 0);
	ASSERT_EQ(crypto_ahash_update(r), 0);
	std::vector<u8> state(crypto_ahash_statesize(t));
	// Saved before finup ends this hash; a second request picks it up below and goes on from byte
	// 3000.
	ASSERT_EQ(crypto_ahash_export(r, state.data()), 0);

	// A request with no data finishes the state so far.
	ahash_request_set_crypt(r, nullptr, out, 0);
	ASSERT_EQ(crypto_ahash_finup(r), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), reference(std::vector<u8>(msg.begin(), msg.begin() + 3000)));

	struct ahash_req *r2 = request(t, second.get(), 2000, out);
	// The import replaces init: r2 starts from the first 3000 bytes, and the finup adds the other
	// 2000, giving the digest of the whole message.
	ASSERT_EQ(crypto_ahash_import(r2, state.data()), 0);
	ASSERT_EQ(crypto_ahash_finup(r2), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), reference(msg));
}

TEST_F(Ahash, a_misaligned_result_is_bounced_and_the_request_given_back)
{
	struct crypto_ahash *t = alloc("kt-ahash-over-shash");
	ASSERT_TRUE(t);
	PageBuf buf(1);
	std::vector<u8> msg = pattern(64, 6);
	memcpy(buf.p, msg.data(), 64);
	SgList sg({{buf.p, 64}});
	alignas(8) u8 out[16];
	// Guard bytes: the 8-byte digest belongs in out[1] to out[8], so out[0] and out[9] must keep
	// this value.
	memset(out, 0xee, sizeof(out));
	struct ahash_req *r = request(t, sg.get(), 64, out + 1);
	ASSERT_EQ(crypto_ahash_digest(r), 0);
	EXPECT_EQ(std::vector<u8>(out + 1, out + 9), reference(msg));
	EXPECT_EQ(out[0], 0xee);
	EXPECT_EQ(out[9], 0xee);
	// The caller's result pointer, completion and data are its own again.
	EXPECT_EQ(r->result, out + 1);
	EXPECT_EQ(r->base.complete, on_complete);
	EXPECT_EQ(r->base.data, this);
	// Cleared so that the digest left by the first call cannot make the finup check pass.
	memset(out, 0, sizeof(out));
	ASSERT_EQ(crypto_ahash_init(r), 0);
	ASSERT_EQ(crypto_ahash_finup(r), 0);
	EXPECT_EQ(std::vector<u8>(out + 1, out + 9), reference(msg));
}

TEST_F(Ahash, native_without_finup_gets_update_then_final)
{
	struct crypto_ahash *t = alloc("kt-ahash-native");
	ASSERT_TRUE(t);
	PageBuf buf(1);
	std::vector<u8> msg = pattern(40, 7);
	memcpy(buf.p, msg.data(), 40);
	SgList sg({{buf.p, 40}});
	alignas(8) u8 out[12];
	struct ahash_req *r = request(t, sg.get(), 40, out);
	ASSERT_EQ(crypto_ahash_init(r), 0);
	ASSERT_EQ(crypto_ahash_finup(r), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), reference(msg));
	EXPECT_EQ(completions, 0);

	// Finishing later: the caller's completion, with its own data and result.
	native_async = true;
	// The earlier digest of the same message would hide a missing result.
	memset(out, 0, sizeof(out));
	// Set so that its removal can be seen after the completion.
	r->base.flags = CRYPTO_REQ_MAY_SLEEP;
	ASSERT_EQ(crypto_ahash_init(r), 0);
	// The update is pending, so final has not run and the error code is passed up.
	ASSERT_EQ(crypto_ahash_finup(r), -EINPROGRESS);
	ASSERT_EQ(native_pending, r);
	// Although out is aligned, the request points to a temporary result until the operation ends.
	EXPECT_NE(r->result, out);
	// The test plays the driver: it feeds the data, then calls the completion now installed in the
	// request. That one runs final, restores the caller's fields and calls on_complete().
	native_feed(r);
	r->base.complete(&r->base, 0);
	EXPECT_EQ(completions, 1);
	EXPECT_EQ(completion_err, 0);
	EXPECT_EQ(completion_data, this);
	EXPECT_EQ(r->result, out);
	EXPECT_FALSE(r->base.flags & CRYPTO_REQ_MAY_SLEEP); // final ran without sleeping
	EXPECT_EQ(std::vector<u8>(out, out + 8), reference(msg));
}

TEST_F(Ahash, native_handle_defaults_and_key_bounce)
{
	struct crypto_ahash *t = alloc("kt-ahash-native");
	ASSERT_TRUE(t);
	// No data and no result are needed, as both calls are refused.
	struct ahash_req *r = request(t, nullptr, 0, nullptr);
	u8 state[8];
	EXPECT_EQ(crypto_ahash_export(r, state), -ENOSYS);
	EXPECT_EQ(crypto_ahash_import(r, state), -ENOSYS);
	alignas(8) u8 key[12] = {};
	// key + 1 is off the 4-byte boundary that the algorithm's mask asks for.
	ASSERT_EQ(crypto_ahash_setkey(t, key + 1, 5), 0);
	EXPECT_EQ(native_key_addr & 3, 0u);

	struct crypto_ahash *s = alloc("kt-ahash-over-shash");
	ASSERT_TRUE(s);
	EXPECT_EQ(crypto_ahash_setkey(s, key, 4), -ENOSYS);
}

TEST_F(Ahash, registration_limits_and_proc_lines)
{
	// One byte over 512. Registration fails, so this local algorithm is not listed and needs no
	// unregistering.
	struct ahash_alg big = {};
	big.digestsize = 513;
	strcpy(big.base.alg_name, "kt-ahash-big");
	EXPECT_EQ(crypto_register_ahash(&big), -EINVAL);
	EXPECT_EQ(show(&native_alg.base),
		  "type         : ahash\nasync        : yes\nblocksize    : 16\ndigestsize   : 8\n");
}

} // namespace
