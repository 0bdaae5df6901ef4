// kpagecount and kpageflags: big-endian words per frame, positions and
// lengths that must be whole words, the end of the array, a store that
// faults part way.
#include <gtest/gtest.h>
#include "fake_proc.h"
#include "proc_info_boot.h"
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/bootmem.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <cstring>

namespace {

struct KPage : ::testing::Test {
	struct page pages[3] = {};
	struct page *saved_map = mem_map;
	unsigned long saved_mapnr = max_mapnr, saved_max_pfn = max_pfn;
	const struct file_operations *count_fops = nullptr, *flags_fops = nullptr;
	char *user = nullptr;
	struct file file = {};

	void SetUp() override
	{
		proc_info_boot();
		count_fops = fake_proc_entries["kpagecount"].fops;
		flags_fops = fake_proc_entries["kpageflags"].fops;
		// Frames 0-2 have records, frame 3 has none.
		mem_map = pages;
		max_mapnr = 3;
		max_pfn = 4;
		for (auto &p : pages)
			atomic_set(&p._mapcount, -1);
		pages[0].flags = 1u << PG_locked | 1u << PG_dirty | 1u << PG_lru | 1u << PG_head;
		atomic_set(&pages[0]._mapcount, 1);
		pages[1].flags = 1u << PG_slab | 1u << PG_active;
		pages[1].inuse = 5; // a slab's counts overlay the map count
		pages[2].flags = 1u << PG_swapbacked | 1u << PG_reserved | 1u << PG_mlocked | 1u << PG_private |
				 1u << PG_arch_1 | 1u << PG_buddy;
		pages[2].mapping = (struct address_space *)0x1001; // anonymous
		atomic_set(&pages[2]._mapcount, 0);
		user = (char *)host_user_map(2 * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		mem_map = saved_map;
		max_mapnr = saved_mapnr;
		max_pfn = saved_max_pfn;
	}
	u64 word(int i)
	{
		u64 v = 0;
		for (int b = 0; b < 8; b++)
			v = v << 8 | (u8)user[i * 8 + b];
		return v;
	}
};

TEST_F(KPage, CountsAndFlagsOfEveryFrame)
{
	file.f_pos = 0;
	ASSERT_EQ(count_fops->read(&file, io_buf::user(user), 64, &file.f_pos), 32);
	EXPECT_EQ(file.f_pos, 32);
	EXPECT_EQ(word(0), 2u);
	EXPECT_EQ(word(1), 0u); // slab
	EXPECT_EQ(word(2), 1u);
	EXPECT_EQ(word(3), 0u); // no page
	// Big-endian on every host.
	EXPECT_EQ(user[7], 2);

	file.f_pos = 0;
	ASSERT_EQ(flags_fops->read(&file, io_buf::user(user), 32, &file.f_pos), 32);
	EXPECT_EQ(word(0), 1ull << 0 | 1ull << 4 | 1ull << 5 | 1ull << 11 | 1ull << 15);
	EXPECT_EQ(word(1), 1ull << 6 | 1ull << 7);
	EXPECT_EQ(word(2), 1ull << 11 | 1ull << 12 | 1ull << 14 | 1ull << 32 | 1ull << 33 | 1ull << 35 | 1ull << 38);
	EXPECT_EQ(word(3), 1ull << 20);
}

TEST_F(KPage, PositionsAndLengths)
{
	struct {
		loff_t pos;
		size_t count;
		ssize_t result;
		loff_t pos_after;
	} cases[] = {
		{4, 8, -EINVAL, 4},   // not a whole word
		{0, 12, -EINVAL, 0},  // a partial word
		{24, 16, 8, 32},      // cut to the last frame
		{24, 12, 8, 32},      // cut to a whole word
		{32, 8, 0, 32},       // past the last frame
		{40, 8, 0, 40},
		{8, 0, 0, 8},
		{-8, 8, -EINVAL, -8},
	};
	for (auto &c : cases) {
		for (auto *fops : {count_fops, flags_fops}) {
			file.f_pos = c.pos;
			EXPECT_EQ(fops->read(&file, io_buf::user(user), c.count, &file.f_pos), c.result) << c.pos << " " << c.count;
			EXPECT_EQ(file.f_pos, c.pos_after) << c.pos << " " << c.count;
		}
	}
}

TEST_F(KPage, FaultingStoreKeepsWhatWasStored)
{
	// The user buffer's second page faults: two words fit before it.
	host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	char *buf = user + HOST_USER_PAGE - 16;
	file.f_pos = 0;
	EXPECT_EQ(flags_fops->read(&file, io_buf::user(buf), 32, &file.f_pos), -EFAULT);
	EXPECT_EQ(file.f_pos, 16);
}

TEST_F(KPage, SeekSetsAndAdds)
{
	file.f_pos = 16;
	EXPECT_EQ(count_fops->llseek(&file, 8, 0), 8);
	EXPECT_EQ(count_fops->llseek(&file, 16, 1), 24);
	EXPECT_EQ(count_fops->llseek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(file.f_pos, 24);
}

} // namespace
