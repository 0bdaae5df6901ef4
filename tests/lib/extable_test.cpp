// Exception tables: sorting, bisection, trimming of init entries and the
// kernel-table lookup.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "ktypes.h"
#include <orvane/extable.h>
#include <orvane/module.h>

// The "kernel's own" table of this test program, deliberately unsorted: the
// linker brackets the section with __start___ex_table and __stop___ex_table.
__attribute__((section("__ex_table"), used)) static exception_table_entry kernel_table[] = {
	{0xc0001200, 0xc0009200}, {0xc0000100, 0xc0009100}, {0xfffffff0, 0xc0009f00}, {0xc0000800, 0xc0009800},
};

TEST(extable, sort_orders_addresses_unsigned)
{
	std::vector<exception_table_entry> t = {
		{0x90000000, 1}, {0x10, 2}, {0xffff0000, 3}, {0x7fffffff, 4}, {0x10, 5}, {0x80000000, 6},
	};
	extable_sort(t.data(), t.data() + t.size());
	for (size_t i = 1; i < t.size(); i++)
		EXPECT_LE(t[i - 1].insn, t[i].insn) << "at " << i;
	EXPECT_EQ(t.back().insn, 0xffff0000u);
	EXPECT_EQ(t.back().fixup, 3u) << "fix-up moves with its instruction";
}

TEST(extable, sort_catches_one_entry_out_of_order_anywhere)
{
	// Ordered tables are left alone; an entry out of order at either end
	// or in the middle, or one far from its place, is moved there; a
	// reversed table is too far out of order for moving and is sorted whole.
	std::vector<std::vector<u32>> cases = {
		{}, {5}, {1, 2, 3, 3, 4}, {2, 1, 3, 4, 5}, {1, 2, 4, 3, 5}, {1, 2, 3, 5, 4}, {0xffffffff, 0},
		{1, 2, 90, 3, 4, 5, 6, 91, 7, 8, 9},
	};
	std::vector<u32> reversed;
	for (u32 a = 64; a; a--)
		reversed.push_back(a * 4);
	cases.push_back(reversed);
	for (const auto &c : cases) {
		std::vector<exception_table_entry> t;
		for (u32 a : c)
			t.push_back({a, a ^ 0x55});
		extable_sort(t.data(), t.data() + t.size());
		std::vector<u32> want = c;
		std::sort(want.begin(), want.end());
		for (size_t i = 0; i < t.size(); i++) {
			EXPECT_EQ(t[i].insn, want[i]) << "case of " << c.size() << " at " << i;
			EXPECT_EQ(t[i].fixup, t[i].insn ^ 0x55);
		}
	}
}

TEST(extable, bsearch_finds_every_entry_and_nothing_else)
{
	std::vector<exception_table_entry> t;
	for (u32 a = 0xc0000000; t.size() < 37; a += 12)
		t.push_back({a, a + 1});
	const exception_table_entry *first = t.data(), *last = t.data() + t.size() - 1;
	for (const auto &e : t) {
		auto *hit = extable_bsearch(first, last, e.insn);
		ASSERT_NE(hit, nullptr) << std::hex << e.insn;
		EXPECT_EQ(hit->fixup, e.insn + 1);
		EXPECT_EQ(extable_bsearch(first, last, e.insn + 4), nullptr) << std::hex << e.insn + 4;
	}
	EXPECT_EQ(extable_bsearch(first, last, 0xbffffffc), nullptr);
	EXPECT_EQ(extable_bsearch(first, last, 0xffffffff), nullptr);
}

TEST(extable, bsearch_one_entry_table)
{
	exception_table_entry one = {0xc0123450, 0xc0123460};
	EXPECT_EQ(extable_bsearch(&one, &one, 0xc0123450), &one);
	for (u32 v : {0u, 0xc012344cu, 0xc0123454u, 0xffffffffu})
		EXPECT_EQ(extable_bsearch(&one, &one, v), nullptr) << std::hex << v;
}

static module module_with(std::vector<exception_table_entry> &t, u32 init, u32 size)
{
	module m{};
	m.fixups = t.data();
	m.fixup_count = (u32)t.size();
	m.init_area = (void *)(unsigned long)init;
	m.init_text_length = size;
	return m;
}

TEST(extable, trim_drops_init_entries_at_both_ends)
{
	// Init code at 0x1000..0x1fff; core code on both sides of it.
	struct tcase { std::vector<u32> insns; size_t first, count; };
	const tcase cases[] = {
		{{0x1000, 0x1ffc, 0x2000, 0x3000}, 2, 2},    // init entries at the start
		{{0x0100, 0x0ffc, 0x1004, 0x1800}, 0, 2},    // at the end
		{{0x1000, 0x1004, 0x1ffc}, 3, 0},            // all init: empty
		{{0x0ffc, 0x2000}, 0, 2},                     // boundaries are outside
		{{}, 0, 0},
	};
	for (const auto &c : cases) {
		std::vector<exception_table_entry> t;
		for (u32 a : c.insns)
			t.push_back({a, a + 2});
		module m = module_with(t, 0x1000, 0x1000);
		extable_trim_init(&m);
		EXPECT_EQ(m.fixup_count, c.count) << "table of " << c.insns.size();
		if (c.count) {
			EXPECT_EQ(m.fixups, t.data() + c.first);
		}
		for (u32 i = 0; i < m.fixup_count; i++)
			EXPECT_FALSE(m.fixups[i].insn >= 0x1000 && m.fixups[i].insn < 0x2000);
	}
}

TEST(extable, kernel_table_is_searchable_after_boot_sort)
{
	ASSERT_EQ(__stop___ex_table - __start___ex_table, 4);
	exception_table_sort_boot();
	EXPECT_TRUE(std::is_sorted(__start___ex_table, __stop___ex_table,
				   [](auto &a, auto &b) { return a.insn < b.insn; }));
	auto *e = exception_table_lookup(0xc0000800);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->fixup, 0xc0009800u);
	ASSERT_NE(exception_table_lookup(0xfffffff0), nullptr);
	EXPECT_EQ(exception_table_lookup(0xc0000804), nullptr);
}
