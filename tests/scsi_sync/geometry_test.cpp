// Disk geometry: the partition table's own geometry when its ends agree,
// the 1024-cylinder mapping, the 255/63 fallback, and sector 0 read
// through the disk's page cache.
#include "sync_env.h"
#include <cstring>
#include <orvane/fs.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/slab.h>
#include <orvane/radix-tree.h>

namespace {

// Sector 0 as the test wants it; an empty image fails the read.
std::vector<u8> sector0;

int image_readpage(struct file *, struct page *page)
{
	u8 *p = (u8 *)page_address(page);
	memset(p, 0, PAGE_SIZE);
	if (sector0.empty()) {
		SetPageError(page);
	} else {
		memcpy(p, sector0.data(), 512);
		SetPageUptodate(page);
	}
	unlock_page(page);
	return 0;
}

const struct address_space_ops image_aops = {
	.readpage = image_readpage,
};

// A table entry: start and end as cylinder/head/sector, linear start and size.
void entry(u8 *t, int i, u8 type, unsigned c0, unsigned h0, unsigned s0, unsigned c1, unsigned h1, unsigned s1,
	   u32 start, u32 size)
{
	u8 *e = t + 16 * i;
	e[1] = (u8)h0;
	e[2] = (u8)(s0 | ((c0 >> 2) & 0xc0));
	e[3] = (u8)c0;
	e[4] = type;
	e[5] = (u8)h1;
	e[6] = (u8)(s1 | ((c1 >> 2) & 0xc0));
	e[7] = (u8)c1;
	for (int b = 0; b < 4; b++) {
		e[8 + b] = (u8)(start >> (8 * b));
		e[12 + b] = (u8)(size >> (8 * b));
	}
}

struct Geometry : ::testing::Test {
	u8 table[66];
	struct inode inode;
	struct bdev bdev;
	void SetUp() override
	{
		block_boot_once();
		static bool radix_ready;
		if (!radix_ready) {
			radix_tree_boot_init(); // the page cache's index
			radix_ready = true;
		}
		memset(table, 0, sizeof(table));
		table[64] = 0x55;
		table[65] = 0xaa;
		memset(&inode, 0, sizeof(inode));
		memset(&bdev, 0, sizeof(bdev));
		inode_init_once(&inode);
		inode.i_mapping = &inode.i_data;
		inode.i_data.host = &inode;
		inode.i_data.a_ops = &image_aops;
		mapping_set_gfp_mask(&inode.i_data, GFP_KERNEL);
		inode.i_size = 1 << 20;
		bdev.bd_inode = &inode;
		sector0.clear();
	}
	void TearDown() override { truncate_inode_pages(&inode.i_data, 0); }
	void write_sector0()
	{
		sector0.assign(512, 0);
		memcpy(sector0.data() + 446, table, 66);
	}
};

TEST_F(Geometry, partsize_takes_the_table_geometry)
{
	unsigned c = 0, h = 0, s = 0;
	// 16 heads, 63 sectors: one partition from cylinder 0 to 99.
	entry(table, 0, 0x83, 0, 1, 1, 99, 15, 63, 63, 100 * 16 * 63 - 63);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), 0);
	EXPECT_EQ(h, 16u);
	EXPECT_EQ(s, 63u);
	EXPECT_EQ(c, 200u);

	// The last-starting partition decides; an empty slot does not count.
	entry(table, 2, 0x83, 100, 0, 1, 149, 15, 63, 100 * 16 * 63, 50 * 16 * 63);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), 0);
	entry(table, 3, 0x00, 150, 0, 1, 160, 7, 32, 0, 0);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), 0);
	EXPECT_EQ(h, 16u);

	// Ends that disagree; no signature; end sector 0; no partition at all.
	entry(table, 2, 0x83, 100, 0, 1, 149, 15, 63, 100 * 16 * 63, 12345);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), -1);
	memset(table, 0, 64);
	entry(table, 0, 0x83, 0, 1, 1, 99, 15, 63, 63, 100 * 16 * 63 - 63);
	table[65] = 0;
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), -1);
	table[65] = 0xaa;
	entry(table, 0, 0x83, 0, 1, 1, 99, 15, 0, 63, 100 * 16 * 63 - 63);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), -1);
	memset(table, 0, 64);
	EXPECT_EQ(scsi_partsize(table, 200 * 16 * 63, &c, &h, &s), -1);
}

TEST_F(Geometry, partsize_past_cylinder_1023)
{
	// 255 heads, 63 sectors; the end is clamped to cylinder 1023 but the
	// linear end says cylinder 2000.
	u32 end = 2001u * 255 * 63;
	entry(table, 0, 0x83, 0, 1, 1, 1023, 254, 63, 63, end - 63);
	unsigned c = 0, h = 0, s = 0;
	u32 cap = 2500u * 16065;
	EXPECT_EQ(scsi_partsize(table, cap, &c, &h, &s), 0);
	EXPECT_EQ(h, 255u);
	EXPECT_EQ(s, 63u);
	EXPECT_EQ(c, cap / 16065);
}

TEST_F(Geometry, bios_param_from_sector_zero_or_the_mappings)
{
	int g[3];
	struct {
		u64 capacity;
		bool with_table;
		int heads, sectors, cylinders;
	} cases[] = {
		{8388608, false, 133, 62, 1017},      // the 1024-cylinder mapping fits
		{1024 * 62 * 4, false, 4, 62, 1024},  // exactly
		{200 * 16 * 63, true, 16, 63, 200},   // the table's own
		{1ull << 32, false, 255, 63, 65535},  // too big for the mapping
		{300000000, false, 255, 63, 18674},   // the mapping gives more than 255 heads
		{100, false, 1, 1, 100},              // tiny
	};
	entry(table, 0, 0x83, 0, 1, 1, 99, 15, 63, 63, 100 * 16 * 63 - 63);
	for (auto &c : cases) {
		if (c.with_table) {
			write_sector0();
		} else {
			memset(table, 0, 64);
			write_sector0();
			entry(table, 0, 0x83, 0, 1, 1, 99, 15, 63, 63, 100 * 16 * 63 - 63);
		}
		truncate_inode_pages(&inode.i_data, 0);
		EXPECT_EQ(scsicam_bios_param(&bdev, c.capacity, g), 0) << c.capacity;
		EXPECT_EQ(g[0], c.heads) << c.capacity;
		EXPECT_EQ(g[1], c.sectors) << c.capacity;
		EXPECT_EQ(g[2], c.cylinders) << c.capacity;
	}

	// An unreadable sector 0 is a failure, not a guess.
	sector0.clear();
	truncate_inode_pages(&inode.i_data, 0);
	EXPECT_EQ(scsicam_bios_param(&bdev, 8388608, g), -1);
	EXPECT_EQ(scsi_bios_ptable(&bdev), nullptr);

	write_sector0();
	truncate_inode_pages(&inode.i_data, 0);
	u8 *t = scsi_bios_ptable(&bdev);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(memcmp(t, table, 66), 0);
	kfree(t);
}

} // namespace
