// The partition-table readers over in-memory disk images: PC tables with
// chained extended records (good, looping, reaching outside), FAT boot
// sectors, AIX labels, the Apple map, unreadable sectors and the slot limit.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "../../block/partitions/check.h"
#include <orvane/byteorder.h>

namespace {

struct image {
	std::map<u64, std::vector<unsigned char>> sectors; // absent: zeros
	std::set<u64> bad;
	u64 nr_sectors = 1 << 20;
	int reads = 0;
	int held = 0;

	unsigned char *sec(u64 n)
	{
		auto &s = sectors[n];
		s.resize(512);
		return s.data();
	}
	void signature(u64 n)
	{
		sec(n)[510] = 0x55;
		sec(n)[511] = 0xaa;
	}
	void entry(u64 n, int i, u8 type, u32 start, u32 size, u8 boot = 0)
	{
		unsigned char *e = sec(n) + 0x1be + 16 * i;
		e[0] = boot;
		e[4] = type;
		for (int b = 0; b < 4; b++) {
			e[8 + b] = (u8)(start >> (8 * b));
			e[12 + b] = (u8)(size >> (8 * b));
		}
		signature(n);
	}
};

image *cur;

unsigned char *read_image(struct part_scan *, u64 n, struct sector_ref *ref)
{
	cur->reads++;
	if (cur->bad.count(n) || n >= cur->nr_sectors)
		return nullptr;
	cur->held++;
	ref->page = (struct page *)cur->sec(n);
	return cur->sec(n);
}
void put_image(struct sector_ref *) { cur->held--; }

struct Readers : ::testing::Test {
	image img;
	struct part_scan *st = nullptr;
	void SetUp() override
	{
		cur = &img;
		st = new part_scan;
		memset(st, 0, sizeof(*st));
		strcpy(st->name, "sda");
		st->limit = 16;
		st->sector_factor = 1;
		st->read = read_image;
		st->put = put_image;
	}
	void TearDown() override
	{
		EXPECT_EQ(img.held, 0) << "a reader kept a sector";
		delete st;
	}
	int run() { return part_scan_run(st); }
	std::string msg() { return std::string(st->msg, (size_t)st->msg_len); }
	// (slot, start, size, flags) of every filled slot.
	std::vector<std::vector<u64>> slots()
	{
		std::vector<std::vector<u64>> v;
		for (int i = 1; i < DISK_MAX_PARTS; i++)
			if (st->parts[i].size)
				v.push_back({(u64)i, st->parts[i].from, st->parts[i].size, (u64)st->parts[i].flags});
		return v;
	}
};

using S = std::vector<std::vector<u64>>;

TEST_F(Readers, PrimariesAndChainedLogicals)
{
	img.entry(0, 0, 0x83, 2048, 1000);
	img.entry(0, 1, 0x05, 4096, 10000);
	img.entry(0, 2, 0xfd, 20000, 500);
	// Three logical partitions, each record linking to the next.
	img.entry(4096, 0, 0x83, 63, 100);
	img.entry(4096, 1, 0x05, 200, 300);
	img.entry(4296, 0, 0x82, 63, 200);
	img.entry(4296, 1, 0x05, 500, 400);
	img.entry(4596, 0, 0x83, 2, 50);
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 2048, 1000, 0}, {2, 4096, 2, 0}, {3, 20000, 500, ADDPART_FLAG_RAID},
			      {5, 4159, 100, 0}, {6, 4359, 200, 0}, {7, 4598, 50, 0}}));
	EXPECT_EQ(msg(), " sda1 sda2 < sda5 sda6 sda7 > sda3\n");
}

TEST_F(Readers, SectorFactorScalesEveryPosition)
{
	st->sector_factor = 4;
	img.entry(0, 0, 0x83, 10, 20);
	img.entry(0, 1, 0x0f, 100, 50);
	img.entry(400, 0, 0x83, 1, 5);
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 40, 80, 0}, {2, 400, 4, 0}, {5, 404, 20, 0}}));
}

TEST_F(Readers, SelfLinkingChainWithoutDataStops)
{
	img.entry(0, 0, 0x05, 100, 1000);
	img.entry(100, 1, 0x05, 0, 1000); // links back to itself
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 100, 2, 0}}));
	// sector 0, then the record read once per link until the limit of empty links.
	EXPECT_EQ(img.reads, 1 + 101);
}

TEST_F(Readers, SelfLinkingChainWithDataStopsAtTheSlotLimit)
{
	img.entry(0, 0, 0x05, 100, 1000);
	img.entry(100, 0, 0x83, 1, 10);
	img.entry(100, 1, 0x05, 0, 1000);
	ASSERT_EQ(run(), 1);
	auto v = slots();
	ASSERT_EQ(v.size(), 1u + 11u); // slot 1 and logicals 5..15
	EXPECT_EQ(v.back()[0], 15u);
}

TEST_F(Readers, LateEntriesReachingOutsideTheExtendedPartitionAreIgnored)
{
	img.entry(0, 0, 0x05, 1000, 100);
	img.entry(1000, 0, 0x83, 1, 10);
	img.entry(1000, 2, 0x83, 20, 200);  // runs past the record's extent
	img.entry(1000, 3, 0x83, 50, 10);   // inside: used
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 1000, 2, 0}, {5, 1001, 10, 0}, {6, 1050, 10, 0}}));
}

TEST_F(Readers, DataEntriesCoveringTheirOwnTableAreRefused)
{
	img.entry(0, 0, 0x83, 0, 100);      // would cover the table itself
	img.entry(0, 1, 0x05, 1000, 100);
	img.entry(1000, 0, 0x83, 0, 10);    // would cover its record
	img.entry(1000, 1, 0x83, 5, 10);
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{2, 1000, 2, 0}, {5, 1005, 10, 0}}));
	EXPECT_NE(msg().find("sda1 covers its table"), std::string::npos);
}

TEST_F(Readers, LogicalsPastTheMinorsAreNotRecorded)
{
	st->limit = 6;
	img.entry(0, 0, 0x05, 1000, 1000);
	img.entry(1000, 0, 0x83, 1, 10);
	img.entry(1000, 1, 0x05, 100, 100);
	img.entry(1100, 0, 0x83, 1, 10);
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 1000, 2, 0}, {5, 1001, 10, 0}}));
}

TEST_F(Readers, BadBootIndicator)
{
	// With a FAT boot sector: recognised, no partitions, just the line feed.
	img.entry(0, 0, 0x83, 10, 10, 0x12);
	unsigned char *s = img.sec(0);
	s[14] = 1;
	s[16] = 2;
	s[21] = 0xf8;
	EXPECT_EQ(run(), 1);
	EXPECT_TRUE(slots().empty());
	EXPECT_EQ(msg(), "\n");
	// Without one: not a PC table, and nothing else recognises it.
	s[16] = 0;
	memset(st->msg, 0, sizeof(st->msg));
	st->msg_len = 0;
	EXPECT_EQ(run(), 0);
	// The bad indicator on a later entry never counts as FAT.
	s[16] = 2;
	img.entry(0, 0, 0x83, 10, 10, 0);
	img.entry(0, 1, 0x83, 30, 10, 0x01);
	EXPECT_EQ(run(), 0);
}

TEST_F(Readers, AixLabelIsNotAPcTable)
{
	img.entry(0, 0, 0x07, 10, 10);
	memcpy(img.sec(0), "\xc9\xc2\xd4\xc1", 4);
	memcpy(img.sec(7), "_LVM", 4);
	EXPECT_EQ(run(), 0);
	EXPECT_EQ(msg(), " [AIX]");
	// A Linux type among the entries makes it a PC table after all.
	img.entry(0, 1, 0x83, 30, 10);
	st->msg_len = 0;
	EXPECT_EQ(run(), 1);
}

TEST_F(Readers, UnreadableOrUnsignedSectorZero)
{
	EXPECT_EQ(run(), 0); // zeros: no signature, no Apple magic
	img.bad.insert(0);
	EXPECT_EQ(run(), -1);
}

struct MacMap : Readers {
	void map(u32 blksize, u32 n)
	{
		unsigned char *d = img.sec(0);
		d[0] = 0x45, d[1] = 0x52;
		d[2] = (u8)(blksize >> 8), d[3] = (u8)blksize;
		for (u32 i = 1; i <= n; i++)
			entry(blksize, i, n, 10 * i, i, "Apple_HFS");
	}
	unsigned char *entry(u32 blksize, u32 i, u32 n, u32 start, u32 count, const char *type)
	{
		u64 pos = (u64)i * blksize;
		unsigned char *e = img.sec(pos >> 9) + (pos & 511);
		memset(e, 0, 80);
		e[0] = 0x50, e[1] = 0x4d;
		put_unaligned_be32(n, e + 4);
		put_unaligned_be32(start, e + 8);
		put_unaligned_be32(count, e + 12);
		strcpy((char *)e + 48, type);
		return e;
	}
};

TEST_F(MacMap, EntriesScaleByTheMapBlockSize)
{
	map(2048, 3);
	entry(2048, 2, 3, 20, 2, "orvane_raid_member");
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 40, 4, 0}, {2, 80, 8, ADDPART_FLAG_RAID}, {3, 120, 12, 0}}));
	EXPECT_EQ(msg(), " [mac] sda1 sda2 sda3\n");
}

TEST_F(MacMap, WalkStopsAtAMissingEntry)
{
	map(512, 4);
	img.sec(3)[0] = 0;
	ASSERT_EQ(run(), 1);
	EXPECT_EQ(slots(), (S{{1, 10, 1, 0}, {2, 20, 2, 0}}));
}

TEST_F(MacMap, RefusedMaps)
{
	map(512, 256); // too many entries
	EXPECT_EQ(run(), 0);
	map(512, 2);
	img.bad.insert(2);
	EXPECT_EQ(run(), -1);
	// A block size that makes an entry straddle two sectors.
	img.sectors.clear();
	img.bad.clear();
	map(500, 0);
	img.sec(0)[500] = 0x50;
	img.sec(0)[501] = 0x4d;
	EXPECT_EQ(run(), 0);
}

} // namespace
