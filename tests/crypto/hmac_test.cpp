// "hmac(md5)": the RFCs' cases, Python's hmac over random keys and data,
// the instance's sizes, and the template's refusal of unsuitable hashes.
#include "host_prelude.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/hash.h>
#include <orvane/err.h>
#include "crypto_oracle.h"
#include "crypto_test_env.h"
#include "shash_handle.h"

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

namespace {

bytes text(const char *s) { return bytes(s, s + strlen(s)); }

// The MAC of data under key, fed in two pieces.
std::string mac(shash_handle &h, const bytes &key, const bytes &data, size_t cut = 0, bool use_finup = false)
{
	// The key is set on every call, so one handle can serve many cases without a key carrying over
	// from the one before.
	EXPECT_EQ(crypto_shash_setkey(h.tfm, key.data(), (unsigned)key.size()), 0);
	return h.digest(data, { cut }, use_finup);
}

class hmac : public crypto_env {};

} // namespace

TEST_F(hmac, rfc_cases_including_long_keys)
{
	// The 80-byte keys exceed MD5's 64-byte block, so HMAC first replaces them with their 16-byte
	// digest. Shorter keys are padded with zeros to the block size, which is also what makes the
	// empty key valid.
	static const struct {
		bytes key, data;
		const char *mac;
	} cases[] = {
		{ bytes(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d" },
		{ text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738" },
		{ bytes(16, 0xaa), bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6" },
		{ unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), bytes(50, 0xcd),
		  "697eaf0aca3a3aea3a75164746ffaa79" },
		{ bytes(16, 0x0c), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c" },
		{ bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
		  "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd" },
		{ bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
		  "6f630fad67cda0ee1fb1f562db3aa53e" },
		{ bytes(), bytes(), "74e6f7298a9c2d168935f58c001bad88" }, // empty key, empty message
	};
	shash_handle h("hmac(md5)");
	ASSERT_FALSE(IS_ERR(h.tfm));
	for (const auto &c : cases) {
		EXPECT_EQ(mac(h, c.key, c.data), c.mac) << hex(c.key);
		// The second run must give the same MAC when the message is cut in half and ends through
		// finup. "Hi There" is cut at 4, for example, and the empty message at 0.
		EXPECT_EQ(mac(h, c.key, c.data, c.data.size() / 2, true), c.mac) << "finup, " << hex(c.key);
	}
}

TEST_F(hmac, instance_sizes_and_names)
{
	shash_handle h("hmac(md5)");
	ASSERT_FALSE(IS_ERR(h.tfm));
	EXPECT_EQ(crypto_shash_digestsize(h.tfm), 16u);
	EXPECT_EQ(crypto_shash_blocksize(h.tfm), 64u);
	EXPECT_EQ(crypto_shash_statesize(h.tfm), 88u);
	// The descriptor needs one shash_op_state more than the 88 bytes of exported state, whereas
	// plain md5 reports 88 for both.
	EXPECT_EQ(crypto_shash_descsize(h.tfm), sizeof(struct shash_op_state) + 88);
	EXPECT_STREQ(crypto_tfm_alg_name(crypto_shash_tfm(h.tfm)), "hmac(md5)");
	// The driver name wraps the inner hash's driver name, md5-generic, while the algorithm name
	// above wraps the name that was asked for.
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(h.tfm)), "hmac(md5-generic)");
}

TEST_F(hmac, random_keys_and_messages_match_python)
{
	shash_handle h("hmac(md5)");
	ASSERT_FALSE(IS_ERR(h.tfm));
	std::mt19937 rng(2104);
	std::vector<std::vector<bytes>> rows;
	// The lengths straddle the 64-byte block: up to 64 the key is used directly, and from 65 on it
	// is hashed first.
	for (size_t klen : { 0, 1, 15, 16, 63, 64, 65, 100, 200 }) {
		bytes data = oracle::random_bytes(rng, rng() % 700);
		rows.push_back({ oracle::random_bytes(rng, klen), data });
	}
	// Each row is a key followed by its message. The condition in the expression supplies an empty
	// message if only one field arrives.
	auto want = oracle::python_batch("hmac, hashlib", "hmac.new(f[0], f[1] if len(f) > 1 else b'', hashlib.md5).digest()",
					 rows);
	ASSERT_EQ(want.size(), rows.size());
	for (size_t i = 0; i < rows.size(); i++) {
		// An empty message would make the modulo divide by zero, so its cut is fixed at 0.
		// Otherwise the cut lies between 0 and size - 1.
		size_t cut = rows[i][1].empty() ? 0 : rng() % rows[i][1].size();
		EXPECT_EQ(mac(h, rows[i][0], rows[i][1], cut), want[i]) << "key length " << rows[i][0].size();
	}
}

TEST_F(hmac, pads_are_wiped_when_the_transform_is_freed)
{
	struct crypto_shash *t = crypto_alloc_shash("hmac(md5)", 0, 0);
	ASSERT_FALSE(IS_ERR(t));
	bytes key = text("Jefe");
	ASSERT_EQ(crypto_shash_setkey(t, key.data(), (unsigned)key.size()), 0);
	// The key has to be set beforehand, since otherwise the transform would hold no key-derived
	// pads to wipe. The free runs inside the callback so that the memory can be observed as it is
	// released.
	EXPECT_EQ(freed_zeroed(t, [&] { crypto_free_shash(t); }), 1);
}

TEST_F(hmac, export_import_of_a_keyed_state)
{
	shash_handle h("hmac(md5)");
	ASSERT_FALSE(IS_ERR(h.tfm));
	bytes key = text("Jefe"), msg = text("what do ya want for nothing?");
	ASSERT_EQ(crypto_shash_setkey(h.tfm, key.data(), (unsigned)key.size()), 0);
	unsigned char state[256], out[16];
	auto *d = h.desc();
	ASSERT_EQ(crypto_shash_init(d), 0);
	// 10 of the 28 bytes go in before the export and 18 after the import. The result must equal
	// the "Jefe" case of the RFC table, as if there had been no break.
	ASSERT_EQ(crypto_shash_update(d, msg.data(), 10), 0);
	ASSERT_EQ(crypto_shash_export(d, state), 0);
	// Overwrites state behind the descriptor's header, so that the final MAC can come out right
	// only if import restores it and not because old bytes were still there.
	memset(h.buf + sizeof(struct shash_op_state), 0x5a, 88);
	ASSERT_EQ(crypto_shash_import(d, state), 0);
	ASSERT_EQ(crypto_shash_update(d, msg.data() + 10, (unsigned)msg.size() - 10), 0);
	ASSERT_EQ(crypto_shash_final(d, out), 0);
	EXPECT_EQ(hex(out, 16), "750c783e6ab0b503eaa86e310a5db738");
}

// A hash whose digest is wider than its block cannot be keyed as HMAC.
namespace {
// These stubs compute nothing. They fill the operations so that the hash can be registered, and
// the test is about its sizes alone.
int wide_init(struct shash_op_state *) { return 0; }
int wide_update(struct shash_op_state *, const u8 *, unsigned int) { return 0; }
int wide_final(struct shash_op_state *, u8 *out)
{
	memset(out, 0, 32);
	return 0;
}
// Kept at namespace scope because the registered algorithm is linked into a list through its own
// alg_list_link, and so must outlive its registration.
struct shash_alg wide_alg;
} // namespace

TEST_F(hmac, refuses_a_hash_with_a_digest_wider_than_its_block)
{
	memset(&wide_alg, 0, sizeof(wide_alg));
	wide_alg.init = wide_init;
	wide_alg.update = wide_update;
	wide_alg.final = wide_final;
	wide_alg.descsize = 16;
	// A key longer than the 16-byte block would have to be replaced by its digest, and 32 bytes do
	// not fit a 16-byte pad. The template therefore has to refuse this pair of sizes.
	wide_alg.digestsize = 32;
	wide_alg.base.alg_block_size = 16;
	strcpy(wide_alg.base.alg_name, "wide_test_hash");
	INIT_LIST_HEAD(&wide_alg.base.alg_list_link);
	ASSERT_EQ(crypto_register_shash(&wide_alg), 0);
	struct crypto_shash *t = crypto_alloc_shash("hmac(wide_test_hash)", 0, 0);
	EXPECT_TRUE(IS_ERR(t));
	// If the allocation succeeds against expectation, the transform is released so that the hash
	// can still be unregistered below.
	if (!IS_ERR(t))
		crypto_free_shash(t);
	EXPECT_EQ(crypto_unregister_shash(&wide_alg), 0);
}
