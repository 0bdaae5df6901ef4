// The memory summary: its census of page frames by kind.
#include "mm_fixture.h"

extern "C" unsigned fake_softlockup_touches;

static unsigned long printed_count(const char *what)
{
	const char *p = strstr(fake_printk_log, what);
	if (!p)
		return ~0ul;
	while (p > fake_printk_log && p[-1] != '>')
		p--;
	return strtoul(p, nullptr, 10);
}

TEST(mem_summary, counts_frames_by_kind)
{
	mm_ram_fill = 0xa5; // records not written yet must not be counted as they read
	mm_boot(64u << 20, {{0, 4u << 20}});
	mm_ram_fill = -1;
	struct page *single = alloc_page(GFP_KERNEL);
	struct page *three = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(single && three);
	atomic_add(2, &three->_count);
	unsigned touches = fake_softlockup_touches;
	fake_printk_clear();
	mem_summary_print();
	EXPECT_NE(strstr(fake_printk_log, "<6>Mem-Info:\n"), nullptr);
	const unsigned long frames = (64u << 20) >> PAGE_SHIFT;
	EXPECT_EQ(printed_count(" pages RAM\n"), frames);
	EXPECT_EQ(printed_count(" pages HighMem\n"), 0ul);
	// The reserved first 4 MB at least; every other frame is free or ours.
	unsigned long reserved = printed_count(" pages reserved\n");
	EXPECT_GE(reserved, (4ul << 20) >> PAGE_SHIFT);
	EXPECT_EQ(printed_count(" pages shared\n"), 2ul) << "a page with three users counts twice";
	EXPECT_GE(printed_count(" pages non-shared\n"), 1ul);
	EXPECT_EQ(fake_softlockup_touches - touches, (frames + 16383) / 16384);
	atomic_sub(2, &three->_count);
	__free_page(single);
	__free_page(three);
}
