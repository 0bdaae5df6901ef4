// Pages of compressed files: good blocks of each size, zero blocks,
// sibling pages filled on the way, and the malformed tables and streams.
#include <zlib.h>
#include <cstring>
#include "iso_fixture.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>

namespace {

constexpr unsigned EXTENT = 30;
constexpr unsigned HEADER_WORDS = 4;

// A compressed file's stored bytes and where its table sits.
struct zfile {
	bytes data;
	size_t table; // byte offset of the table
	unsigned nblocks;

	uint32_t ptr(unsigned k) const
	{
		const uint8_t *p = &data[table + 4 * k];
		return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
	}
	void set_ptr(unsigned k, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			data[table + 4 * k + i] = (uint8_t)(v >> (8 * i));
	}
};

// Blocks of all zeros are left unstored; odd_block (when set) is stored
// from odd_len bytes of the content from its start instead of a block's.
zfile zisofs_pack(const std::string &content, unsigned shift, int odd_block = -1, size_t odd_len = 0)
{
	size_t bs = (size_t)1 << shift;
	zfile z;
	z.nblocks = (unsigned)((content.size() + bs - 1) / bs);
	z.data = {0x37, 0xe4, 0x53, 0x96, 0xc9, 0xdb, 0xd6, 0x07};
	for (int i = 0; i < 4; i++)
		z.data.push_back((uint8_t)(content.size() >> (8 * i)));
	z.data.push_back(HEADER_WORDS);
	z.data.push_back((uint8_t)shift);
	z.data.push_back(0);
	z.data.push_back(0);
	z.table = z.data.size();
	z.data.resize(z.table + 4 * (z.nblocks + 1));
	z.set_ptr(0, (uint32_t)z.data.size());
	for (unsigned k = 0; k < z.nblocks; k++) {
		std::string chunk = content.substr(k * bs, (int)k == odd_block ? odd_len : bs);
		if (chunk.find_first_not_of('\0') != std::string::npos) {
			uLongf n = compressBound(chunk.size());
			bytes out(n);
			EXPECT_EQ(compress2(out.data(), &n, (const Bytef *)chunk.data(), chunk.size(), 9), Z_OK);
			out.resize(n);
			z.data = z.data + out;
		}
		z.set_ptr(k + 1, (uint32_t)z.data.size());
	}
	return z;
}

std::string text_pattern(size_t n)
{
	std::string s;
	for (unsigned i = 0; s.size() < n; i++)
		s += "line " + std::to_string(i * 7919u % 100003u) + " of the compressed file\n";
	s.resize(n);
	return s;
}

class Zisofs : public IsoVolume {
protected:
	struct inode *inode = nullptr;

	void TearDown() override
	{
		if (inode)
			iput(inode);
		inode = nullptr;
		IsoVolume::TearDown();
	}

	// The file's record at block 20, data at EXTENT, mounted; the inode
	// read from its "ZF" entry.
	void load(const zfile &z, uint32_t size, unsigned shift)
	{
		blank(EXTENT + (unsigned)(z.data.size() / BLOCK) + 2);
		bytes zf = su_entry("ZF", bytes{'p', 'z', HEADER_WORDS, (uint8_t)shift} + both32(size));
		put(20, 0, iso_record(str_bytes("F.;1"), 0, EXTENT, (uint32_t)z.data.size(), zf));
		put(EXTENT, 0, z.data);
		sbi->s_rock_offset = 0;
		mount_iso();
		bytes copy;
		inode = record_inode(20, 0, S_IFREG | 0444);
		parse_rock_ridge_inode(record_at(copy, 20, 0), inode);
		ASSERT_EQ(ISOFS_I(inode)->i_file_format, isofs_file_compressed);
		inode->i_mapping->a_ops = &zisofs_aops;
	}

	int read_page(u32 index, std::string *out)
	{
		struct page *pg = find_or_create_page(inode->i_mapping, index, GFP_KERNEL);
		int r = zisofs_aops.readpage(nullptr, pg);
		EXPECT_FALSE(PageLocked(pg)) << index;
		EXPECT_EQ(r == 0, PageUptodate(pg)) << index;
		if (!r)
			out->assign((const char *)kmap(pg), PAGE_SIZE), kunmap(pg);
		page_cache_release(pg);
		return r;
	}

	// Whether the page is in the cache, filled, with these bytes.
	bool cached_as(u32 index, const std::string &want)
	{
		struct page *pg = find_get_page(inode->i_mapping, index);
		if (!pg)
			return false;
		bool ok = PageUptodate(pg) && !PageLocked(pg) && memcmp(kmap(pg), want.data(), PAGE_SIZE) == 0;
		kunmap(pg);
		page_cache_release(pg);
		return ok;
	}

	static std::string page_of(const std::string &content, u32 index)
	{
		std::string p = content.substr(std::min(content.size(), (size_t)index * PAGE_SIZE), PAGE_SIZE);
		p.resize(PAGE_SIZE, '\0');
		return p;
	}
};

TEST_F(Zisofs, EveryPageOfEachBlockSize)
{
	for (unsigned shift : {12u, 15u, 17u}) {
		std::string content = text_pattern(300000 + shift);
		zfile z = zisofs_pack(content, shift);
		load(z, (uint32_t)content.size(), shift);
		u32 pages = (u32)((content.size() + PAGE_SIZE - 1) / PAGE_SIZE);
		for (u32 i = 0; i < pages; i++) {
			std::string got;
			ASSERT_EQ(read_page(i, &got), 0) << "shift " << shift << " page " << i;
			ASSERT_EQ(got, page_of(content, i)) << "shift " << shift << " page " << i;
		}
		// Past the end: nothing to read, nothing failed.
		std::string got;
		EXPECT_EQ(read_page(pages, &got), 0);
		iput(inode);
		inode = nullptr;
		umount();
		detach();
	}
}

TEST_F(Zisofs, ReadingOnePageFillsItsBlock)
{
	std::string content = text_pattern(20 * PAGE_SIZE + 123);
	zfile z = zisofs_pack(content, 15);
	load(z, (uint32_t)content.size(), 15);
	// Page 10 is busy elsewhere: it is left alone, not waited for.
	struct page *busy = find_or_create_page(inode->i_mapping, 10, GFP_KERNEL);
	std::string got;
	ASSERT_EQ(read_page(9, &got), 0);
	EXPECT_EQ(got, page_of(content, 9));
	for (u32 i = 8; i < 16; i++) {
		if (i != 10)
			EXPECT_TRUE(cached_as(i, page_of(content, i))) << i;
	}
	EXPECT_FALSE(PageUptodate(busy));
	unlock_page(busy);
	page_cache_release(busy);
	EXPECT_FALSE(cached_as(7, page_of(content, 7)));
	EXPECT_FALSE(cached_as(16, page_of(content, 16)));
	// The last block holds pages 16-20, the last one partly.
	ASSERT_EQ(read_page(20, &got), 0);
	EXPECT_EQ(got, page_of(content, 20));
}

TEST_F(Zisofs, ZeroBlocksAreNotStored)
{
	std::string content = text_pattern(3 * 32768);
	std::fill(content.begin() + 32768, content.begin() + 65536, '\0');
	zfile z = zisofs_pack(content, 15);
	ASSERT_EQ(z.ptr(1), z.ptr(2));
	// Its pointers are equal, so its stored bytes are never read.
	load(z, (uint32_t)content.size(), 15);
	std::string got;
	ASSERT_EQ(read_page(9, &got), 0);
	EXPECT_EQ(got, std::string(PAGE_SIZE, '\0'));
	EXPECT_TRUE(cached_as(15, std::string(PAGE_SIZE, '\0')));
	ASSERT_EQ(read_page(16, &got), 0);
	EXPECT_EQ(got, page_of(content, 16));
}

TEST_F(Zisofs, StreamEndingEarly)
{
	// Block 0 is stored from its first 5000 bytes only.
	std::string content = text_pattern(2 * 32768);
	zfile z = zisofs_pack(content, 15, 0, 5000);
	load(z, (uint32_t)content.size(), 15);
	std::string got;
	ASSERT_EQ(read_page(1, &got), 0);
	EXPECT_EQ(got, content.substr(4096, 904) + std::string(PAGE_SIZE - 904, '\0'));
	EXPECT_EQ(read_page(3, &got), -EIO);
	ASSERT_EQ(read_page(8, &got), 0);
	EXPECT_EQ(got, page_of(content, 8));
}

TEST_F(Zisofs, StreamLongerThanItsBlock)
{
	// Block 0 inflates to 40000 bytes: only its own eight pages take any.
	std::string content = text_pattern(2 * 32768);
	zfile z = zisofs_pack(content, 15, 0, 40000);
	load(z, (uint32_t)content.size(), 15);
	std::string got;
	ASSERT_EQ(read_page(7, &got), 0);
	EXPECT_EQ(got, page_of(content, 7));
	EXPECT_FALSE(cached_as(8, page_of(content, 8)));
	ASSERT_EQ(read_page(9, &got), 0);
	EXPECT_EQ(got, page_of(content, 9));
}

TEST_F(Zisofs, MalformedBlocksFail)
{
	std::string content = text_pattern(4 * 32768);
	struct bad_case {
		const char *what;
		void (*spoil)(zfile &z);
	};
	const bad_case cases[] = {
		{"pointers decrease", [](zfile &z) { z.set_ptr(2, z.ptr(1) - 1); }},
		// Into the bytes after the stored data: the stream there is whole.
		{"pointer past the file", [](zfile &z) { z.set_ptr(2, (uint32_t)z.data.size() - 45000 + 1000); }},
		{"block larger than any stream", [](zfile &z) { z.set_ptr(2, z.ptr(1) + 40000); }},
		{"corrupt stream", [](zfile &z) { z.data[z.ptr(1)] ^= 0xff, z.data[z.ptr(1) + 1] ^= 0xff; }},
		{"stream cut short", [](zfile &z) { z.set_ptr(2, z.ptr(1) + (z.ptr(2) - z.ptr(1)) / 2); }},
	};
	for (const auto &c : cases) {
		zfile z = zisofs_pack(content, 15);
		// Room after the data, so that a pointer past the file stays on the disk.
		z.data.resize(z.data.size() + 45000, 0x5a);
		c.spoil(z);
		load(z, (uint32_t)content.size(), 15);
		ISOFS_I(inode)->i_section_size = c.what == cases[1].what ? (u32)(z.data.size() - 45000) : (u32)z.data.size();
		std::string got;
		EXPECT_EQ(read_page(15, &got), -EIO) << c.what;
		// The other blocks still read.
		ASSERT_EQ(read_page(24, &got), 0) << c.what;
		EXPECT_EQ(got, page_of(content, 24)) << c.what;
		iput(inode);
		inode = nullptr;
		umount();
		detach();
	}
}

TEST_F(Zisofs, TableEntriesAcrossADeviceBlock)
{
	// With 4 KB blocks the pair for block 507 sits at bytes 2044-2051 of
	// the file: the end of one device block and the start of the next.
	std::string content = text_pattern(520 * 4096);
	zfile z = zisofs_pack(content, 12);
	ASSERT_EQ(z.table + 4 * 507, 2044u);
	load(z, (uint32_t)content.size(), 12);
	std::string got;
	ASSERT_EQ(read_page(507, &got), 0);
	EXPECT_EQ(got, page_of(content, 507));
}

TEST_F(Zisofs, BadShiftOnTheInodeFails)
{
	std::string content = text_pattern(8192);
	zfile z = zisofs_pack(content, 12);
	load(z, (uint32_t)content.size(), 12);
	ISOFS_I(inode)->i_format_parm[1] = 20;
	std::string got;
	EXPECT_EQ(read_page(0, &got), -EIO);
}

} // namespace
