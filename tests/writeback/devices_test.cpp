// Registering and retiring backing devices: one list entry however often a
// device registers, congestion bits, and the dirty inodes a destroyed
// device hands to the default one.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/fs.h>
#include <orvane/bitops.h>
#include <orvane/device.h>
#include <orvane/spinlock.h>

namespace {
// Counts every match instead of stopping at the first, so a device linked twice would show as 2.
// The list is walked under its lock.
int entries_of(struct backing_dev_info *bdi)
{
	int n = 0;
	struct backing_dev_info *pos;
	spin_lock_bh(&bdi_list_lock);
	list_for_each_entry(pos, &bdi_device_list, bdi_list)
		n += pos == bdi;
	spin_unlock_bh(&bdi_list_lock);
	return n;
}
} // namespace

TEST(backing_dev, registers_once_and_unregisters)
{
	struct backing_dev_info bdi{};
	bdi.name = "reg";
	ASSERT_EQ(bdi_init(&bdi), 0);
	EXPECT_EQ(bdi.max_ratio, 100u);
	EXPECT_EQ(bdi.max_prop_frac, 128u);
	// The minor takes the low 20 bits, so this number is major 8, minor 17, and names the device.
	ASSERT_EQ(bdi_register_dev(&bdi, (8u << 20) | 17), 0);
	ASSERT_NE(bdi.dev, nullptr);
	EXPECT_STREQ(dev_name(bdi.dev), "8:17");
	struct device *dev = bdi.dev;
	// A repeated registration succeeds but keeps the first device and adds no second list entry;
	// the new name is not used.
	EXPECT_EQ(bdi_register(&bdi, nullptr, "again"), 0);
	EXPECT_EQ(bdi.dev, dev);
	EXPECT_EQ(entries_of(&bdi), 1);
	EXPECT_TRUE(test_bit(BDI_REGISTERED, &bdi.state));
	bdi_unregister(&bdi);
	EXPECT_EQ(bdi.dev, nullptr);
	EXPECT_EQ(entries_of(&bdi), 0);
	EXPECT_FALSE(test_bit(BDI_REGISTERED, &bdi.state));
	bdi_destroy(&bdi);
}

TEST(backing_dev, congestion_bits_by_direction)
{
	struct backing_dev_info bdi{};
	bdi_init(&bdi);
	set_bdi_congested(&bdi, 1);
	EXPECT_TRUE(bdi_read_congested(&bdi));
	EXPECT_FALSE(bdi_write_congested(&bdi));
	set_bdi_congested(&bdi, 0);
	clear_bdi_congested(&bdi, 1);
	EXPECT_FALSE(bdi_read_congested(&bdi));
	EXPECT_TRUE(bdi_write_congested(&bdi));
	// Direction 1 is read and 0 is write. Comparing the whole word shows that clearing one
	// direction left the other's bit and nothing else.
	EXPECT_EQ(bdi.state, 1ul << BDI_ASYNC_CONGESTED);
	bdi_destroy(&bdi);
}

TEST(backing_dev, destroyed_device_hands_its_dirty_inodes_to_the_default_one)
{
	// The default device is shared by the whole program and is initialised only if nothing has
	// done so yet.
	if (!default_backing_dev_info.wb.bdi)
		bdi_init(&default_backing_dev_info);
	struct backing_dev_info bdi{};
	bdi_init(&bdi);
	struct inode a, b;
	inode_init_once(&a);
	inode_init_once(&b);
	spin_lock(&inode_lock);
	// One inode on each of two lists, to show that each list is moved to its counterpart and not
	// merged into one.
	list_add(&a.i_list, &bdi.wb.dirty_list);
	list_add(&b.i_list, &bdi.wb.more_io_list);
	spin_unlock(&inode_lock);
	bdi_destroy(&bdi);
	struct bdi_wb *wb = &default_backing_dev_info.wb;
	EXPECT_EQ(wb->dirty_list.next, &a.i_list);
	EXPECT_EQ(wb->more_io_list.next, &b.i_list);
	EXPECT_FALSE(bdi_dirty_lists_nonempty(&bdi.wb));
	spin_lock(&inode_lock);
	// The inodes live on this stack frame while the default device outlives it, so they must be
	// unlinked before returning or its lists would hold dangling entries.
	list_del_init(&a.i_list);
	list_del_init(&b.i_list);
	spin_unlock(&inode_lock);
}
