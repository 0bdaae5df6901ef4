// The synchronous hash kind: registration defaults and limits, the
// alignment bounces of keys, data and output, and its /proc/crypto lines.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/hash.h>

using namespace kinds_test;

namespace {

// One call as the algorithm saw it. The address shows whether the data was aligned and whether it
// is the caller's own buffer.
struct Call {
	unsigned long addr;
	unsigned len;
};
// Globals that the callbacks below write and the tests read; SetUp clears these two before each
// test.
std::vector<Call> updates, finals;
std::vector<u8> last_key;
unsigned long last_key_addr;
int fail_update_after = -1; // fail the update that many calls on

// Records the call before deciding whether to fail, so a refused call is counted too. With
// fail_update_after at 2, two calls pass while it drops to 0, and each later one returns -EIO; -1
// disables this.
int fl_update(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	updates.push_back({(unsigned long)data, len});
	if (fail_update_after == 0)
		return -EIO;
	if (fail_update_after > 0)
		fail_update_after--;
	fl_feed(desc, data, len);
	return 0;
}

int fl_final_watched(struct shash_op_state *desc, u8 *out)
{
	finals.push_back({(unsigned long)out, 8});
	return fl_final(desc, out);
}

// Copies the key during the call, because the pointer may lead to a temporary aligned copy. The
// address is kept just as a number to compare.
int fl_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	last_key_addr = (unsigned long)key;
	last_key.assign(key, key + keylen);
	return 0;
}

// Sets only init, update and final and leaves the other operations null for registration to
// supply. Align mask 3 asks for addresses that are multiples of 4.
struct shash_alg plain_alg = [] {
	struct shash_alg a = {};
	a.init = fl_init;
	a.update = fl_update;
	a.final = fl_final_watched;
	a.descsize = sizeof(fl_state);
	a.digestsize = 8;
	a.base.alg_block_size = 4;
	a.base.alg_align_mask = 3;
	strcpy(a.base.alg_name, "kt-fletcher");
	return a;
}();

struct shash_alg keyed_alg = [] {
	// Copied during static initialisation, which follows the order of definition here, so
	// plain_alg must stay above. The copy is taken before registration changes it.
	struct shash_alg a = plain_alg;
	a.setkey = fl_setkey;
	a.base.alg_ctx_size = 16;
	strcpy(a.base.alg_name, "kt-fletcher-keyed");
	return a;
}();

struct Shash : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		// Registered once for the suite, as the records are global and registration writes
		// defaults into them.
		ASSERT_EQ(crypto_register_shash(&plain_alg), 0);
		ASSERT_EQ(crypto_register_shash(&keyed_alg), 0);
	}
	static void TearDownTestSuite()
	{
		crypto_unregister_shash(&keyed_alg);
		crypto_unregister_shash(&plain_alg);
	}
	void SetUp() override
	{
		tfm = crypto_alloc_shash("kt-fletcher", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
		// The hash state follows the descriptor in the same block, hence the two sizes added
		// together.
		desc = (struct shash_op_state *)std::calloc(1, sizeof(*desc) + crypto_shash_descsize(tfm));
		desc->tfm = tfm;
		updates.clear();
		finals.clear();
		fail_update_after = -1;
	}
	void TearDown() override
	{
		EXPECT_EQ(kmaps_outstanding(), 0);
		std::free(desc);
		crypto_free_shash(tfm);
	}
	struct crypto_shash *tfm;
	struct shash_op_state *desc;
};

TEST_F(Shash, registration_supplies_working_defaults)
{
	EXPECT_EQ(plain_alg.base.alg_flags & CRYPTO_KIND_MASK, (u32)CRYPTO_KIND_SHASH);
	// plain_alg leaves statesize at zero, and registration takes it from descsize.
	EXPECT_EQ(plain_alg.statesize, plain_alg.descsize);
	u8 key[4] = {};
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 4), -ENOSYS);

	alignas(8) u8 data[40];
	std::vector<u8> msg = pattern(40, 1);
	memcpy(data, msg.data(), 40);
	alignas(8) u8 out[8];
	// digest = init + finup, finup = update + final
	ASSERT_EQ(crypto_shash_digest(desc, data, 40, out), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(data, 40));
	ASSERT_EQ(crypto_shash_init(desc), 0);
	ASSERT_EQ(crypto_shash_update(desc, data, 12), 0);
	ASSERT_EQ(crypto_shash_finup(desc, data + 12, 28, out), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(data, 40));

	// export and import carry the running state between descriptors.
	std::vector<u8> state(plain_alg.statesize);
	ASSERT_EQ(crypto_shash_init(desc), 0);
	ASSERT_EQ(crypto_shash_update(desc, data, 20), 0);
	ASSERT_EQ(crypto_shash_export(desc, state.data()), 0);
	// Starts afresh between export and import, so a correct digest can only come from the imported
	// state of the first 20 bytes.
	ASSERT_EQ(crypto_shash_init(desc), 0);
	ASSERT_EQ(crypto_shash_import(desc, state.data()), 0);
	ASSERT_EQ(crypto_shash_finup(desc, data + 20, 20, out), 0);
	EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(data, 40));
}

TEST_F(Shash, registration_refuses_sizes_over_512)
{
	for (int field = 0; field < 3; field++) {
		struct shash_alg a = plain_alg;
		// Clears the name and flags that plain_alg got when it was registered; each pass then
		// breaks a single size, one past the limit.
		memset(&a.base, 0, sizeof(a.base));
		strcpy(a.base.alg_name, "kt-too-big");
		(field == 0 ? a.descsize : field == 1 ? a.digestsize : a.statesize) = 513;
		a.export_state = field == 2 ? plain_alg.export_state : nullptr;
		a.import_state = a.export_state ? plain_alg.import_state : nullptr;
		EXPECT_EQ(crypto_register_shash(&a), -EINVAL) << "field " << field;
	}
}

TEST_F(Shash, misaligned_update_feeds_up_to_the_boundary_through_an_aligned_copy)
{
	alignas(8) u8 buf[32];
	std::vector<u8> msg = pattern(32, 2);
	memcpy(buf, msg.data(), 32);
	// buf + 1 lies three bytes before a multiple of 4. Of 10 bytes, 3 go through the copy and 7
	// follow directly; with 2 or 3 bytes there is no second call.
	struct {
		unsigned len;
		unsigned first;
	} cases[] = {{10, 3}, {2, 2}, {3, 3}};
	for (auto c : cases) {
		updates.clear();
		ASSERT_EQ(crypto_shash_init(desc), 0);
		ASSERT_EQ(crypto_shash_update(desc, buf + 1, c.len), 0);
		ASSERT_GE(updates.size(), 1u);
		EXPECT_EQ(updates[0].addr & 3, 0u) << c.len;
		EXPECT_EQ(updates[0].len, c.first) << c.len;
		unsigned total = 0;
		for (auto &u : updates)
			total += u.len;
		EXPECT_EQ(total, c.len);
		if (c.len > c.first) {
			ASSERT_EQ(updates.size(), 2u);
			// The rest is fed from the caller's buffer without a copy, for 10 bytes from buf + 4.
			EXPECT_EQ(updates[1].addr, (unsigned long)(buf + 1 + c.first));
		}
		alignas(8) u8 out[8];
		ASSERT_EQ(crypto_shash_final(desc, out), 0);
		EXPECT_EQ(std::vector<u8>(out, out + 8), fl_reference(buf + 1, c.len)) << c.len;
	}
}

TEST_F(Shash, failing_bounced_update_stops_before_the_rest)
{
	alignas(8) u8 buf[16] = {};
	ASSERT_EQ(crypto_shash_init(desc), 0);
	fail_update_after = 0;
	EXPECT_EQ(crypto_shash_update(desc, buf + 1, 10), -EIO);
	// Ten bytes would take two calls, of 3 and 7; the error from the first has to prevent the
	// second.
	EXPECT_EQ(updates.size(), 1u);
}

TEST_F(Shash, misaligned_output_and_data_go_through_bounces)
{
	alignas(8) u8 buf[24];
	std::vector<u8> msg = pattern(24, 3);
	memcpy(buf, msg.data(), 24);
	alignas(8) u8 out[16];
	// Marks the bytes around the digest. It fills out[1] to out[8], so out[0] and out[9] must keep
	// 0xee.
	memset(out, 0xee, sizeof(out));
	ASSERT_EQ(crypto_shash_digest(desc, buf + 2, 20, out + 1), 0);
	EXPECT_EQ(std::vector<u8>(out + 1, out + 9), fl_reference(buf + 2, 20));
	EXPECT_EQ(out[0], 0xee);
	EXPECT_EQ(out[9], 0xee);
	for (auto &f : finals)
		EXPECT_EQ(f.addr & 3, 0u);
	for (auto &u : updates)
		EXPECT_EQ(u.addr & 3, 0u);
}

TEST_F(Shash, misaligned_key_reaches_setkey_aligned_and_unchanged)
{
	struct crypto_shash *k = crypto_alloc_shash("kt-fletcher-keyed", 0, 0);
	ASSERT_FALSE(IS_ERR(k));
	alignas(8) u8 key[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12};
	ASSERT_EQ(crypto_shash_setkey(k, key + 1, 9), 0);
	EXPECT_EQ(last_key_addr & 3, 0u);
	EXPECT_EQ(last_key, std::vector<u8>(key + 1, key + 10));
	// An aligned key is handed over as it is, so setkey sees the caller's own address.
	ASSERT_EQ(crypto_shash_setkey(k, key, 4), 0);
	EXPECT_EQ(last_key_addr, (unsigned long)key);
	crypto_free_shash(k);
}

TEST_F(Shash, proc_lines)
{
	EXPECT_EQ(show(&plain_alg.base), "type         : shash\nblocksize    : 4\ndigestsize   : 8\n");
}

} // namespace
