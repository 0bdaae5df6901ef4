// Root device names: numbers in both encodings, the reserved names, and
// disks with partitions through a small table of disks.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <orvane/root_dev.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>

// The disks these tests know: "sda" (8:0, partitions 8:n), "mmcblk0" (179:0,
// partitions 179:n), "cciss!c0d0" (104:0).
extern "C" u32 blk_lookup_devt(const char *name, int part)
{
	struct {
		const char *name;
		u32 major;
	} disks[] = {{"sda", 8}, {"mmcblk0", 179}, {"cciss!c0d0", 104}};
	for (auto &d : disks)
		if (!strcmp(name, d.name) && part < 16)
			return MKDEV(d.major, (u32)part);
	return 0;
}
extern "C" void print_all_partitions(void) {}

TEST(RootDev, names_and_numbers)
{
	struct Case {
		const char *name;
		u32 dev;
	} cases[] = {
		{"8:1", MKDEV(8, 1)},
		{"4095:1048575", MKDEV(4095, 1048575)},
		{"4096:0", 0},
		{"1:1048576", 0},
		{"8:", 0},
		{"8:1x", 0},
		{"0801", MKDEV(8, 1)},
		{"12345678", MKDEV(0x456, 0x78 | (0x12300 >> 0))},
		{"zz", 0},
		{"", 0},
		{"/dev/nfs", ROOT_DEV_NFS},
		{"/dev/ram", ROOT_DEV_RAM0},
		{"/dev/sda", MKDEV(8, 0)},
		{"/dev/sda3", MKDEV(8, 3)},
		{"/dev/sda03", 0},
		{"/dev/sda99", 0},
		{"/dev/123", 0},
		{"/dev/sdb1", 0},
		{"/dev/mmcblk0p2", MKDEV(179, 2)},
		{"/dev/mmcblk0", MKDEV(179, 0)},
		{"/dev/cciss/c0d0", MKDEV(104, 0)},
		{"/dev/cciss/c0d0p1", MKDEV(104, 1)},
		{"/dev/abcdefghijklmnopqrstuvwxyz01234", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(root_device_parse(c.name), c.dev) << c.name;
}
