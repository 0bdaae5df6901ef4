// The compressors: round trips through the registry, what is stored when
// nothing compresses, the zlib header rule, streams that would run past
// their buffers, and the registry's refusals.
#include <gtest/gtest.h>
#include <zlib.h>
#include "../../fs/jffs2/compr.h"
#include "space_env.h"
#include "fake_printk.h"
#include <random>
#include <string>
#include <vector>

namespace {

struct Compressors : ::testing::Test {
	void SetUp() override { ASSERT_EQ(jffs2_compressors_setup(), 0); }
	void TearDown() override { jffs2_compressors_cleanup(); }
};

std::vector<u8> text_data(size_t n)
{
	std::string s;
	while (s.size() < n)
		s += "the board keeps its configuration on a flash partition; ";
	return std::vector<u8>(s.begin(), s.begin() + (long)n);
}

std::vector<u8> noise_data(size_t n, unsigned seed = 7)
{
	std::mt19937 rng(seed);
	std::vector<u8> v(n);
	for (auto &b : v)
		b = (u8)rng();
	return v;
}

// Compresses through the registry and reads back through the dispatch.
void round_trip(const std::vector<u8> &in, u32 space, u16 *type, u32 *consumed, u32 *stored)
{
	std::vector<u8> data = in;
	u8 *out = nullptr;
	u32 datalen = (u32)data.size(), cdatalen = space;
	*type = jffs2_compress_data(nullptr, nullptr, data.data(), &out, &datalen, &cdatalen);
	*consumed = datalen;
	*stored = cdatalen;
	ASSERT_LE(datalen, data.size());
	ASSERT_LE(cdatalen, space);
	std::vector<u8> back(datalen + 1, 0xEE);
	ASSERT_EQ(jffs2_decompress(nullptr, nullptr, *type, out, back.data(), cdatalen, datalen), 0);
	EXPECT_EQ(0, memcmp(back.data(), in.data(), datalen));
	EXPECT_EQ(back[datalen], 0xEE) << "wrote past the data size";
	jffs2_free_comprbuf(out, data.data());
}

} // namespace

TEST_F(Compressors, RoundTripsByKindOfData)
{
	struct {
		const char *what;
		std::vector<u8> data;
		u32 space;
		u16 want_type;
	} cases[] = {
		{"text", text_data(4096), 4096, JFFS2_COMPR_ZLIB},
		{"zeros", std::vector<u8>(4096, 0), 4096, JFFS2_COMPR_ZLIB},
		{"random", noise_data(4096), 4096, JFFS2_COMPR_NONE},
		{"one byte", {0x41}, 1, JFFS2_COMPR_NONE},
		{"text in a small node", text_data(4096), 200, JFFS2_COMPR_ZLIB},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		u16 type;
		u32 consumed, stored;
		round_trip(tc.data, tc.space, &type, &consumed, &stored);
		EXPECT_EQ(type, tc.want_type);
		if (type != JFFS2_COMPR_NONE)
			EXPECT_LT(stored, consumed);
	}
}

TEST_F(Compressors, IncompressibleDataFillsTheNodeUncompressed)
{
	std::vector<u8> data = noise_data(4096);
	u8 *out = nullptr;
	u32 datalen = 4096, cdatalen = 1000;
	EXPECT_EQ(jffs2_compress_data(nullptr, nullptr, data.data(), &out, &datalen, &cdatalen), JFFS2_COMPR_NONE);
	EXPECT_EQ(out, data.data());
	EXPECT_EQ(datalen, 1000u);
	EXPECT_EQ(cdatalen, 1000u);
	jffs2_free_comprbuf(out, data.data());

	// Room for more than there is: never more input than was given.
	std::vector<u8> small = noise_data(300);
	datalen = 300;
	cdatalen = 4000;
	EXPECT_EQ(jffs2_compress_data(nullptr, nullptr, small.data(), &out, &datalen, &cdatalen), JFFS2_COMPR_NONE);
	EXPECT_EQ(datalen, 300u);
	EXPECT_EQ(cdatalen, 300u);
}

TEST_F(Compressors, RtimeDirectly)
{
	std::vector<u8> runs;
	for (int i = 0; i < 64; i++)
		runs.insert(runs.end(), {1, 2, 3, 4, 5, 6, 7, 8});
	std::vector<u8> out(runs.size());
	u32 slen = (u32)runs.size(), dlen = (u32)out.size();
	ASSERT_EQ(jffs2_rtime_pack(runs.data(), out.data(), &slen, &dlen), 0);
	EXPECT_EQ(slen, runs.size());
	EXPECT_LT(dlen, 64u);
	std::vector<u8> back(slen);
	ASSERT_EQ(jffs2_rtime_unpack(out.data(), back.data(), dlen, slen), 0);
	EXPECT_EQ(back, runs);

	// Two bytes per literal: short or unrepeated input does not shrink.
	u8 one[1] = {9}, obuf[8];
	slen = 1;
	dlen = 8;
	EXPECT_NE(jffs2_rtime_pack(one, obuf, &slen, &dlen), 0);
	EXPECT_EQ(slen, 1u);
	EXPECT_EQ(dlen, 8u);
	std::vector<u8> distinct(200);
	for (int i = 0; i < 200; i++)
		distinct[i] = (u8)i;
	std::vector<u8> dout(200);
	slen = dlen = 200;
	EXPECT_NE(jffs2_rtime_pack(distinct.data(), dout.data(), &slen, &dlen), 0);
}

TEST_F(Compressors, RtimeStreamsFromFlashStayInBounds)
{
	// A repeat that would run past the data size, a stream cut in the
	// middle of a pair, and a stream shorter than the data it claims.
	struct {
		const char *what;
		std::vector<u8> stream;
		u32 datalen;
	} cases[] = {
		{"run past the end", {'a', 200}, 16},
		{"odd length", {'a', 3, 'b'}, 16},
		{"too short", {'a', 1}, 16},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		std::vector<u8> in = tc.stream;
		std::vector<u8> out(tc.datalen);
		EXPECT_NE(jffs2_rtime_unpack(in.data(), out.data(), (u32)in.size(), tc.datalen), 0);
	}
}

TEST_F(Compressors, ZlibHeaderRule)
{
	std::vector<u8> plain = text_data(3000);
	// A zlib stream of the host's, its Adler-32 spoilt: the header is
	// skipped and the data inflated raw, so the check is not made.
	std::vector<u8> z(compressBound(plain.size()));
	uLongf zlen = z.size();
	ASSERT_EQ(compress2(z.data(), &zlen, plain.data(), plain.size(), 9), Z_OK);
	z.resize(zlen);
	z[zlen - 1] ^= 0xFF;
	std::vector<u8> back(plain.size());
	EXPECT_EQ(jffs2_decompress(nullptr, nullptr, JFFS2_COMPR_ZLIB, z.data(), back.data(), (u32)z.size(),
				   (u32)back.size()), 0);
	EXPECT_EQ(back, plain);

	// A header that fails the check goes to a zlib-format inflate, which
	// refuses it.
	std::vector<u8> bad = z;
	bad[1] ^= 0x01;
	fake_printk_clear();
	EXPECT_NE(jffs2_decompress(nullptr, nullptr, JFFS2_COMPR_ZLIB, bad.data(), back.data(), (u32)bad.size(),
				   (u32)back.size()), 0);
	EXPECT_NE(strstr(fake_printk_log, "inflate returned"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "Decompressor \"zlib\" returned"), nullptr);

	// A stream that ends short of the node's data size is refused.
	std::vector<u8> big(plain.size() + 100);
	EXPECT_NE(jffs2_decompress(nullptr, nullptr, JFFS2_COMPR_ZLIB, z.data(), big.data(), (u32)z.size(),
				   (u32)big.size()), 0);
}

TEST_F(Compressors, ZlibWritesStandardStreams)
{
	std::vector<u8> plain = text_data(4096);
	std::vector<u8> out(4096);
	u32 slen = 4096, dlen = 4096;
	ASSERT_EQ(jffs2_zlib_pack(plain.data(), out.data(), &slen, &dlen), 0);
	// The host's zlib reads it as an ordinary zlib stream.
	std::vector<u8> back(slen);
	uLongf blen = back.size();
	ASSERT_EQ(uncompress(back.data(), &blen, out.data(), dlen), Z_OK);
	EXPECT_EQ(blen, slen);
	EXPECT_EQ(0, memcmp(back.data(), plain.data(), slen));
	// 12 bytes or less of room fails at once.
	slen = 4096;
	dlen = 12;
	EXPECT_NE(jffs2_zlib_pack(plain.data(), out.data(), &slen, &dlen), 0);
	EXPECT_EQ(dlen, 12u);
}

TEST_F(Compressors, UnknownTypesAndTheSimpleOnes)
{
	u8 in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
	struct {
		u16 type;
		int want;
	} cases[] = {{0x05, -EIO}, {0x03, -EIO}, {0x0107, -EIO}, {0x0100, 0}, {0x0201, 0}};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.type);
		fake_printk_clear();
		memset(out, 0xAA, sizeof(out));
		EXPECT_EQ(jffs2_decompress(nullptr, nullptr, tc.type, in, out, 8, 8), tc.want);
		if (tc.want) {
			char msg[64];
			snprintf(msg, sizeof(msg), "JFFS2 compression type 0x%02x not available.", tc.type);
			EXPECT_NE(strstr(fake_printk_log, msg), nullptr) << fake_printk_log;
		} else if ((tc.type & 0xff) == JFFS2_COMPR_NONE) {
			EXPECT_EQ(0, memcmp(out, in, 8));
		} else {
			EXPECT_EQ(out[0] | out[7], 0);
		}
	}
	// Uncompressed data shorter than the size it claims would be read
	// past the stored bytes.
	EXPECT_EQ(jffs2_decompress(nullptr, nullptr, JFFS2_COMPR_NONE, in, out, 4, 8), -EIO);
}

TEST_F(Compressors, RegistryRefusals)
{
	struct jffs2_compressor nameless = {};
	fake_printk_clear();
	EXPECT_EQ(jffs2_add_compressor(&nameless), -1);
	EXPECT_NE(strstr(fake_printk_log, "NULL compressor name at registering JFFS2 compressor. Failed."), nullptr);

	// In use (as while a decompression runs): not removed.
	jffs2_rtime_comp.usecount = 1;
	fake_printk_clear();
	EXPECT_EQ(jffs2_remove_compressor(&jffs2_rtime_comp), -1);
	EXPECT_NE(strstr(fake_printk_log, "JFFS2: Compressor modul is in use. Unregister failed."), nullptr);
	jffs2_rtime_comp.usecount = 0;

	// A disabled compressor only decompresses: rtime takes over writing.
	jffs2_zlib_comp.disabled = 1;
	std::vector<u8> data(4096, 'x');
	u8 *out = nullptr;
	u32 datalen = 4096, cdatalen = 4096;
	EXPECT_EQ(jffs2_compress_data(nullptr, nullptr, data.data(), &out, &datalen, &cdatalen), JFFS2_COMPR_RTIME);
	jffs2_free_comprbuf(out, data.data());
	jffs2_zlib_comp.disabled = 0;
}
