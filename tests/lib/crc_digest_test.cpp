// CRCs, digests, bit reversal and random32, against known vectors, bitwise
// reference definitions and Python's zlib and hashlib.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "ktypes.h"
#include <orvane/bitrev.h>
#include <orvane/crc-t10dif.h>
#include <orvane/crc32.h>
#include <orvane/cryptohash.h>
#include <orvane/random.h>
#include "fake_services.h"


namespace {

// Simple bit-by-bit models and whole-message wrappers in the unnamed namespace give the tests
// something to compare the library with. The CRC tests feed the same seed and bytes to both sides,
// while md5_hex and sha1_hex turn the block functions into full digests by way of pad and hex.
// python_digests hands buffers to a child interpreter through a temporary file and gets one line
// back for each. The random32 test drives the globals jiffies, random32_state and the fake pool,
// so its steps depend on their order. Random inputs come from generators with fixed seeds, so a
// failure repeats.
const unsigned char *bytes(const char *s) { return (const unsigned char *)s; }

// Bit-at-a-time definitions, independent of the tables.
u32 ref_crc32_le(u32 crc, const unsigned char *p, size_t n)
{
	while (n--) {
		// The reflected form takes each byte in at the low end and shifts right. Nothing is
		// inverted before or after, so callers apply ~ themselves.
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	return crc;
}
u32 ref_crc32_be(u32 crc, const unsigned char *p, size_t n)
{
	while (n--) {
		// The byte would promote to a signed int, which cannot hold 0x80 << 24, hence the cast
		// before the shift.
		crc ^= (u32)*p++ << 24;
		for (int k = 0; k < 8; k++)
			crc = (crc << 1) ^ (crc & 0x80000000u ? 0x04c11db7u : 0);
	}
	return crc;
}
u16 ref_t10dif(const unsigned char *p, size_t n)
{
	u16 crc = 0;
	while (n--) {
		// u16 arithmetic is done in int, so the casts drop whatever moves past bit 15.
		crc ^= (u16)(*p++ << 8);
		for (int k = 0; k < 8; k++)
			crc = (u16)((crc << 1) ^ (crc & 0x8000 ? 0x8bb7 : 0));
	}
	return crc;
}

// Whole-message digests built on the compression functions, with the
// padding the callers do.
std::string hex(const unsigned char *p, size_t n)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += d[p[i] >> 4];
		s += d[p[i] & 15];
	}
	return s;
}

std::vector<unsigned char> pad(const std::vector<unsigned char> &msg, bool big_endian_length)
{
	std::vector<unsigned char> m = msg;
	uint64_t bits = (uint64_t)msg.size() * 8;
	m.push_back(0x80);
	// A 55-byte message plus the marker is 56 bytes and needs no zeros, ending at 64 with the
	// length. One of 56 bytes becomes 57, so zeros run on to 120 and the total is 128, a second
	// block.
	while (m.size() % 64 != 56)
		m.push_back(0);
	// push_back keeps the low 8 bits of each shifted value. For three bytes the length is 24 bits,
	// stored in the last of the eight bytes when big-endian and in the first when little-endian.
	for (int i = 0; i < 8; i++)
		m.push_back(big_endian_length ? bits >> (56 - 8 * i) : bits >> (8 * i));
	return m;
}

std::string md5_hex(const std::vector<unsigned char> &msg)
{
	u32 h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	auto m = pad(msg, false);
	for (size_t off = 0; off < m.size(); off += 64) {
		u32 in[16];
		// Words are put together from bytes, low byte first, so the result does not depend on the
		// host's byte order or on alignment.
		for (int i = 0; i < 16; i++)
			in[i] = m[off + 4 * i] | m[off + 4 * i + 1] << 8 | m[off + 4 * i + 2] << 16 |
				(u32)m[off + 4 * i + 3] << 24;
		md5_transform(h, in);
	}
	unsigned char out[16];
	for (int i = 0; i < 16; i++)
		out[i] = h[i / 4] >> (8 * (i % 4));
	return hex(out, 16);
}

std::string sha1_hex(const std::vector<unsigned char> &msg)
{
	u32 h[5], work[SHA_WORKSPACE_WORDS];
	sha1_state_init(h);
	auto m = pad(msg, true);
	for (size_t off = 0; off < m.size(); off += 64)
		sha_transform(h, (const char *)m.data() + off, work);
	unsigned char out[20];
	// The high byte of each word comes first, the reverse of MD5: byte 5 is h[1] >> 16 here and
	// h[1] >> 8 there.
	for (int i = 0; i < 20; i++)
		out[i] = h[i / 4] >> (24 - 8 * (i % 4));
	return hex(out, 20);
}

std::vector<unsigned char> vec(const char *s) { return std::vector<unsigned char>(s, s + strlen(s)); }

// Runs Python over the buffers (one hex line each) and returns its output
// lines: the zlib CRC-32, MD5 and SHA-1 of each.
std::vector<std::string> python_digests(const std::vector<std::vector<unsigned char>> &bufs)
{
	char path[] = "/tmp/orvane-digest-XXXXXX";
	// mkstemp writes the chosen name over the X's, so path has to be a writable array; the command
	// and unlink then use that name.
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	FILE *f = fdopen(fd, "w");
	// An empty buffer still writes a line, which Python decodes to no bytes and answers, so
	// results stay in step with bufs.
	for (auto &b : bufs)
		fprintf(f, "%s\n", hex(b.data(), b.size()).c_str());
	// Closing flushes the buffered text; it must come before popen, or the child could read a
	// short file.
	fclose(f);
	std::string cmd = std::string("python3 -c \"import sys, zlib, hashlib\n"
				      "for l in open(sys.argv[1]):\n"
				      "  b = bytes.fromhex(l.strip())\n"
				      "  print('%08x %s %s' % (zlib.crc32(b), hashlib.md5(b).hexdigest(), "
				      "hashlib.sha1(b).hexdigest()))\" ") + path;
	FILE *p = popen(cmd.c_str(), "r");
	std::vector<std::string> out;
	char line[256];
	while (p && fgets(line, sizeof(line), p)) {
		std::string s(line);
		if (!s.empty() && s.back() == '\n')
			s.pop_back();
		out.push_back(s);
	}
	// An interpreter that cannot run shows up as a nonzero status here and as too few lines for
	// the caller.
	if (p) {
		EXPECT_EQ(pclose(p), 0);
	}
	unlink(path);
	return out;
}

} // namespace

TEST(crc, known_vectors)
{
	const char *t = "123456789";
	// The standard CRC-32 starts from all ones and inverts the result; the library function does
	// neither, so both are done here.
	EXPECT_EQ(~crc32_le(~0u, bytes(t), 9), 0xcbf43926u);
	EXPECT_EQ(~crc32_be(~0u, bytes(t), 9), 0xfc891918u);
	EXPECT_EQ(crc_t10dif(bytes(t), 9), 0xd0dbu);
	EXPECT_EQ(crc32_le(0x1234, bytes(t), 0), 0x1234u);
	EXPECT_EQ(crc_t10dif(bytes(t), 0), 0u);
}

TEST(crc, every_alignment_length_and_split_matches_bitwise_definition)
{
	std::mt19937 rng(1);
	std::vector<unsigned char> buf(300);
	for (auto &c : buf)
		c = rng();
	for (size_t off = 0; off < 8; off++)
		for (size_t len = 0; len + off <= 80; len++) {
			const unsigned char *p = buf.data() + off;
			u32 seed = rng();
			ASSERT_EQ(crc32_le(seed, p, len), ref_crc32_le(seed, p, len)) << off << "+" << len;
			ASSERT_EQ(crc32_be(seed, p, len), ref_crc32_be(seed, p, len)) << off << "+" << len;
			ASSERT_EQ(crc_t10dif(p, len), ref_t10dif(p, len)) << off << "+" << len;
			// The cut may be 0 or len, so either part can be empty. The CRC of the first part is
			// the seed for the second, which works because the functions do not invert; crc_t10dif
			// takes no seed and has no such check.
			size_t cut = len ? rng() % (len + 1) : 0;
			ASSERT_EQ(crc32_le(crc32_le(seed, p, cut), p + cut, len - cut), crc32_le(seed, p, len));
			ASSERT_EQ(crc32_be(crc32_be(seed, p, cut), p + cut, len - cut), crc32_be(seed, p, len));
		}
}

TEST(digest, known_vectors)
{
	EXPECT_EQ(md5_hex(vec("")), "d41d8cd98f00b204e9800998ecf8427e");
	EXPECT_EQ(md5_hex(vec("abc")), "900150983cd24fb0d6963f7d28e17f72");
	EXPECT_EQ(sha1_hex(vec("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
	EXPECT_EQ(sha1_hex(vec("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	// A million bytes fill exactly 15625 blocks, so the padding forms a block of its own.
	EXPECT_EQ(sha1_hex(std::vector<unsigned char>(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
	EXPECT_EQ(md5_hex(vec("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
	EXPECT_EQ(md5_hex(vec("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
		  "57edf4a22be3c955ac49da2e2107b67a");
	// The work area is left holding the block's words, and the word form
	// of the block function gives the same digest from them.
	u32 h[5], w[SHA_WORKSPACE_WORDS], hw[5];
	sha1_state_init(h);
	sha1_state_init(hw);
	auto m = pad(vec("abc"), true);
	sha_transform(h, (const char *)m.data(), w);
	// The bytes of "abc" followed by the 0x80 marker, read big-endian; w[15] is the low length
	// word, 3 * 8 bits.
	EXPECT_EQ(w[0], 0x61626380u);
	EXPECT_EQ(w[15], 24u);
	sha1_block_words(hw, w);
	EXPECT_EQ(std::memcmp(h, hw, sizeof(h)), 0);
	EXPECT_EQ(h[0], 0xa9993e36u);
	EXPECT_EQ(h[4], 0x9cd0d89du);
}

TEST(digest, random_buffers_match_python_zlib_and_hashlib)
{
	std::mt19937 rng(2);
	std::vector<std::vector<unsigned char>> bufs;
	// 55 and 119 are the longest lengths whose padding fits the last block; 56 is the first to
	// spill over.
	for (size_t len : {0, 1, 3, 55, 56, 63, 64, 65, 119, 128, 1000, 4099}) {
		std::vector<unsigned char> b(len);
		for (auto &c : b)
			c = rng();
		bufs.push_back(b);
	}
	auto want = python_digests(bufs);
	// This has to stop the test on a mismatch, since the loop indexes want by buffer number.
	ASSERT_EQ(want.size(), bufs.size()) << "python3 did not answer";
	for (size_t i = 0; i < bufs.size(); i++) {
		char crc[9];
		snprintf(crc, sizeof(crc), "%08x", ~crc32_le(~0u, bufs[i].data(), bufs[i].size()));
		EXPECT_EQ(std::string(crc) + " " + md5_hex(bufs[i]) + " " + sha1_hex(bufs[i]), want[i])
			<< "length " << bufs[i].size();
	}
}

TEST(digest, half_md4_follows_its_rounds)
{
	// The rounds as described: step i targets a, d, c, b in turn, each
	// target's three successors (cyclically in a, b, c, d) feed f.
	auto rol = [](u32 x, int s) { return (x << s) | (x >> (32 - s)); };
	auto model = [&](u32 buf[4], const u32 x[8]) {
		u32 r[4] = {buf[0], buf[1], buf[2], buf[3]};
		auto round = [&](int fn, const int *idx, const int *sh, u32 k) {
			for (int i = 0; i < 8; i++) {
				// i % 4 of 0, 1, 2, 3 gives v of 0, 3, 2, 1, that is a, d, c, b.
				int v = (4 - i % 4) % 4;
				u32 w = r[(v + 1) % 4], y = r[(v + 2) % 4], z = r[(v + 3) % 4];
				// The second function is the bitwise majority: its two terms never share a set
				// bit, so adding them equals OR-ing them.
				u32 f = fn == 0 ? z ^ (w & (y ^ z)) : fn == 1 ? (w & y) + ((w ^ y) & z) : w ^ y ^ z;
				r[v] = rol(r[v] + f + x[idx[i]] + k, sh[i % 4]);
			}
		};
		const int i1[] = {0, 1, 2, 3, 4, 5, 6, 7}, s1[] = {3, 7, 11, 19};
		const int i2[] = {1, 3, 5, 7, 0, 2, 4, 6}, s2[] = {3, 5, 9, 13};
		const int i3[] = {3, 7, 2, 6, 1, 5, 0, 4}, s3[] = {3, 9, 11, 15};
		round(0, i1, s1, 0);
		round(1, i2, s2, 0x5a827999);
		round(2, i3, s3, 0x6ed9eba1);
		for (int i = 0; i < 4; i++)
			buf[i] += r[i];
		return buf[1];
	};
	std::mt19937 rng(4);
	for (int iter = 0; iter < 100; iter++) {
		u32 b1[4], b2[4], x[8];
		for (int i = 0; i < 4; i++)
			b1[i] = b2[i] = rng();
		for (auto &w : x)
			w = rng();
		u32 r = half_md4_transform(b1, x);
		ASSERT_EQ(r, model(b2, x));
		ASSERT_EQ(r, b1[1]);
		for (int i = 0; i < 4; i++)
			ASSERT_EQ(b1[i], b2[i]) << i;
	}
}

TEST(bitrev, reverses_bit_order)
{
	EXPECT_EQ(bitrev16(1), 0x8000);
	EXPECT_EQ(bitrev32(1), 0x80000000u);
	EXPECT_EQ(bitrev32(0x12345678), 0x1e6a2c48u);
	EXPECT_EQ(bitrev8(0x01), 0x80);
	EXPECT_EQ(bitrev8(0xca), 0x53);
	std::mt19937 rng(8);
	for (int i = 0; i < 1000; i++) {
		u32 x = rng(), r = 0;
		for (int b = 0; b < 32; b++)
			if (x >> b & 1)
				r |= 1u << (31 - b);
		ASSERT_EQ(bitrev32(x), r);
		// The low half of x lands reversed in the high half of r.
		ASSERT_EQ(bitrev16((u16)x), (u16)(r >> 16));
	}
}

TEST(random32, sequence_follows_the_generator_and_seeding)
{
	auto taus = [](prng_state &s) {
		s.s1 = ((s.s1 & 0xfffffffeu) << 12) ^ (((s.s1 << 13) ^ s.s1) >> 19);
		s.s2 = ((s.s2 & 0xfffffff8u) << 4) ^ (((s.s2 << 2) ^ s.s2) >> 25);
		s.s3 = ((s.s3 & 0xfffffff0u) << 17) ^ (((s.s3 << 3) ^ s.s3) >> 11);
		return s.s1 ^ s.s2 ^ s.s3;
	};
	// A value below the minimum is raised by it: 3 with minimum 7 becomes 10, while 7 stays 7.
	auto seed = [](u32 x, u32 m) { return x < m ? x + m : x; };
	// 69069 is odd, so it has an inverse modulo 2^32: tick counts can be
	// chosen whose products land below each component's minimum.
	u32 inv = 69069;
	// Each round doubles the number of correct low bits. An odd number is its own inverse modulo
	// 8, so they go 3, 6, 12, 24, 48, past the 32 needed.
	for (int i = 0; i < 5; i++)
		inv *= 2 - 69069u * inv;
	ASSERT_EQ(inv * 69069u, 1u);
	// With s2_small, s1 is 3 * inv and the next product is 3, which is seeded to 10. With s3_small
	// the third product is 5, which becomes 20.
	u32 s2_small = 3 * inv * inv, s3_small = 5 * inv * inv * inv;
	for (unsigned long j : {0UL, 1UL, 12345UL, 0xffffffffUL, (unsigned long)s2_small, (unsigned long)s3_small}) {
		jiffies = j;
		random32_init();
		prng_state model;
		model.s1 = seed((u32)j * 69069u, 1);
		model.s2 = seed(model.s1 * 69069u, 7);
		model.s3 = seed(model.s2 * 69069u, 15);
		// The model has to take the same six steps as random32_init before the states can match.
		for (int i = 0; i < 6; i++)
			taus(model);
		EXPECT_EQ(random32_state.s1, model.s1) << "jiffies " << j;
		EXPECT_EQ(random32_state.s2, model.s2) << "jiffies " << j;
		EXPECT_EQ(random32_state.s3, model.s3) << "jiffies " << j;
		for (int i = 0; i < 100; i++)
			ASSERT_EQ(random32(), taus(model)) << "jiffies " << j << " step " << i;
	}
	// The same tick count gives the same sequence; a different one does not.
	jiffies = 777;
	random32_init();
	u32 a = random32(), b = random32();
	random32_init();
	EXPECT_EQ(random32(), a);
	EXPECT_EQ(random32(), b);
	jiffies = 778;
	random32_init();
	EXPECT_NE(random32(), a);

	// Passing s1 itself cancels it to 0, which the minimum raises to 1; the next call then gives 1
	// ^ 0x10 = 0x11.
	srandom32(random32_state.s1);
	EXPECT_EQ(random32_state.s1, 1u);
	u32 s2 = random32_state.s2;
	srandom32(0x10);
	EXPECT_EQ(random32_state.s1, 0x11u);
	EXPECT_EQ(random32_state.s2, s2) << "srandom32 takes no step";

	// The late reseed takes three words from the pool, then one step.
	u32 w[3] = {0, 6, 0x12345678};
	memcpy(fake_random_pool, w, sizeof(w));
	fake_random_pool_len = sizeof(w);
	prng_late_reseed();
	// The words 0 and 6 lie below their minimums 1 and 7 and become 1 and 13; the third is large
	// enough to stay.
	prng_state late = {1, 13, 0x12345678};
	taus(late);
	EXPECT_EQ(random32_state.s1, late.s1);
	EXPECT_EQ(random32_state.s2, late.s2);
	EXPECT_EQ(random32_state.s3, late.s3);
}

// The summed form of MD5's block function gives the same chaining words as
// the plain one for any key, and a zero key's sums are the step constants.
TEST(digest, md5_step_sums_give_the_plain_block_function)
{
	std::mt19937 gen(7);
	u32 sums[MD5_STEPS];
	u32 zero[16] = {};
	md5_step_sums(sums, zero);
	EXPECT_EQ(std::memcmp(sums, md5_step_constants, sizeof(sums)), 0);
	for (int round = 0; round < 64; round++) {
		u32 in[16], a[4], b[4];
		for (u32 &w : in)
			w = gen();
		for (int i = 0; i < 4; i++)
			a[i] = b[i] = gen();
		// md5_transform_sums gets no key, so the sums must be rebuilt for each new one.
		md5_step_sums(sums, in);
		md5_transform(a, in);
		md5_transform_sums(b, sums);
		ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << round;
	}
}
