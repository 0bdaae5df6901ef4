// "md5": the RFC's test suite, split updates, and hashlib over random data.
#include "host_prelude.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/hash.h>
#include <orvane/crypto/md5.h>
#include <orvane/err.h>
#include "crypto_oracle.h"
#include "crypto_test_env.h"
#include "shash_handle.h"

using oracle::bytes;
using oracle::hex;

namespace {

// The terminating NUL is left out, so "" becomes an empty message and "abc" three bytes.
bytes text(const char *s) { return bytes(s, s + strlen(s)); }

class md5 : public crypto_env {};

} // namespace

TEST_F(md5, rfc_test_suite)
{
	// Most messages fit one block with their padding. The 62-byte one does not, because the 0x80
	// byte and the 8-byte length no longer fit behind it in 64 bytes, and the 80-byte one fills a
	// whole block before its tail.
	static const struct {
		const char *msg, *digest;
	} suite[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "a", "0cc175b9c0f1b6a831c399e269772661" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		  "57edf4a22be3c955ac49da2e2107b67a" },
	};
	shash_handle h("md5");
	ASSERT_FALSE(IS_ERR(h.tfm));
	for (const auto &c : suite)
		EXPECT_EQ(h.digest(text(c.msg)), c.digest) << '"' << c.msg << '"';
}

TEST_F(md5, record_sizes_and_generated_driver_name)
{
	shash_handle h("md5");
	ASSERT_FALSE(IS_ERR(h.tfm));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_shash_tfm(h.tfm)), "md5-generic");
	EXPECT_EQ(crypto_shash_digestsize(h.tfm), 16u);
	EXPECT_EQ(crypto_shash_blocksize(h.tfm), 64u);
	// Descriptor and exported state have the same size, and the export test below sizes its buffer
	// by this 88.
	EXPECT_EQ(crypto_shash_descsize(h.tfm), 88u);
	EXPECT_EQ(crypto_shash_statesize(h.tfm), 88u);
}

TEST_F(md5, split_updates_equal_one_update_at_every_block_boundary)
{
	shash_handle h("md5");
	ASSERT_FALSE(IS_ERR(h.tfm));
	std::mt19937 rng(5);
	bytes data = oracle::random_bytes(rng, 200);
	// A cut at 63 leaves the first block one byte short. The remaining two bytes must complete
	// that block and then start the next.
	bytes first65(data.begin(), data.begin() + 65);
	EXPECT_EQ(h.digest(first65, { 63 }), h.digest(first65));
	std::string whole = h.digest(data);
	// a and b are the lengths of the first two pieces, and the rest follows. 63 + 1 and 56 + 8
	// both fill the first block exactly in two steps, 64 + 64 ends on the second boundary, and a
	// zero gives an empty update. The largest pair, 129 + 64 = 193, stays within the 200 bytes.
	for (size_t a : { 0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129 })
		for (size_t b : { 0, 1, 8, 63, 64 }) {
			if (a + b > data.size())
				continue;
			EXPECT_EQ(h.digest(data, { a, b }), whole) << a << "+" << b;
		}
}

TEST_F(md5, random_lengths_match_hashlib)
{
	shash_handle h("md5");
	ASSERT_FALSE(IS_ERR(h.tfm));
	// The fixed seed makes the inputs and cuts repeat from run to run, so a failing length can be
	// reproduced.
	std::mt19937 rng(16);
	std::vector<bytes> inputs;
	// Lengths around the padding boundaries, and some longer ones.
	for (size_t n : { 0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 121, 1000, 4096 })
		inputs.push_back(oracle::random_bytes(rng, n));
	for (int i = 0; i < 10; i++)
		inputs.push_back(oracle::random_bytes(rng, rng() % 3000));
	std::vector<std::vector<bytes>> rows;
	for (auto &in : inputs)
		rows.push_back({ in });
	auto want = oracle::python_batch("hashlib", "hashlib.md5(f[0] if f else b'').digest()", rows);
	ASSERT_EQ(want.size(), inputs.size());
	for (size_t i = 0; i < inputs.size(); i++) {
		// The cut must avoid a modulo by zero for the empty input.
		size_t cut = inputs[i].empty() ? 0 : rng() % inputs[i].size();
		EXPECT_EQ(h.digest(inputs[i], { cut }), want[i]) << "length " << inputs[i].size();
	}
}

TEST_F(md5, export_and_import_resume_a_digest)
{
	// Two separate transforms are used, so whatever is needed to resume has to travel in the
	// exported state.
	shash_handle a("md5"), b("md5");
	ASSERT_FALSE(IS_ERR(a.tfm));
	ASSERT_FALSE(IS_ERR(b.tfm));
	bytes msg = text("The quick brown fox jumps over the lazy dog");
	unsigned char state[88], out[16];
	auto *d = a.desc();
	ASSERT_EQ(crypto_shash_init(d), 0);
	// 20 bytes are less than a 64-byte block, so nothing has been compressed yet and the export
	// must carry the buffered input as well as the chaining values.
	ASSERT_EQ(crypto_shash_update(d, msg.data(), 20), 0);
	ASSERT_EQ(crypto_shash_export(d, state), 0);
	auto *e = b.desc();
	// There is no init on this descriptor: import alone has to make it ready for the remaining 23
	// bytes.
	ASSERT_EQ(crypto_shash_import(e, state), 0);
	ASSERT_EQ(crypto_shash_update(e, msg.data() + 20, (unsigned)msg.size() - 20), 0);
	ASSERT_EQ(crypto_shash_final(e, out), 0);
	EXPECT_EQ(hex(out, 16), "9e107d9d372bb6826bd81d3542a419d6");
}
