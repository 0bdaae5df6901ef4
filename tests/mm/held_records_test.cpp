// Memory held reserved from the set-up on has only the first record of each
// whole unit written by the set-up: whatever reads the records must see
// what writing them all at once gave.
#include "mm_fixture.h"
#include <orvane/memblock.h>

namespace {

struct record {
	u32 flags;
	int count, mapcount;
	unsigned long private_;
	void *mapping;
	u32 index;
	bool lru_self;
	bool operator==(const record &o) const
	{
		return flags == o.flags && count == o.count && mapcount == o.mapcount && private_ == o.private_ &&
		       mapping == o.mapping && index == o.index && lru_self == o.lru_self;
	}
};

record read_record(unsigned long pfn)
{
	struct page *p = pfn_to_page(pfn);
	return {p->flags,	  atomic_read(&p->_count), atomic_read(&p->_mapcount), p->private_, p->mapping,
		p->index, p->lru.next == &p->lru && p->lru.prev == &p->lru};
}

constexpr u64 RAM = 64u << 20;

// What a boot leaves: the records around the region, the counts and the
// memory summary.
struct boot_state {
	std::vector<record> records;
	unsigned long free_pages, reserved_pages;
	std::string summary;
};

boot_state state_of(unsigned long from, unsigned long to)
{
	boot_state s;
	for (unsigned long pfn = from; pfn < to; pfn++)
		s.records.push_back(read_record(pfn));
	s.free_pages = nr_free_pages();
	s.reserved_pages = memmap_reserved_pages;
	fake_printk_clear();
	mem_summary_print();
	s.summary = printk_text();
	return s;
}

// The summary's count of frames by kind, from its "pages RAM" line on.
std::string census(const std::string &summary)
{
	size_t at = summary.find(" pages RAM");
	at = at == std::string::npos ? 0 : summary.rfind('<', at);
	return summary.substr(at);
}

// A boot over memory of all ones with [start, end) reserved (and held, when
// hold is set); a part of it may go back to boot memory before the release.
void boot(unsigned long start, unsigned long end, bool hold, unsigned long back_from = 0, unsigned long back_to = 0)
{
	memblock_hold(hold ? (u64)start << PAGE_SHIFT : 0, hold ? (u64)(end - start) << PAGE_SHIFT : 0);
	mm_ram_fill = 0xff; // an unwritten record reads as a free block's head
	mm_boot(RAM, {{0, 4u << 20}, {(u64)start << PAGE_SHIFT, (u64)(end - start) << PAGE_SHIFT}}, false);
	mm_ram_fill = -1;
	if (back_to > back_from)
		bootmem_free_range((u64)back_from << PAGE_SHIFT, (back_to - back_from) << PAGE_SHIFT);
	mm_release();
}

struct held_case {
	const char *what;
	unsigned long start, end; // frames
	unsigned long units;      // whole units held
};

const held_case cases[] = {
	{"aligned to units", 8192, 8192 + 8 * RECORD_UNIT, 8},
	{"ends not on a unit", 8192 + 17, 8192 + 5 * RECORD_UNIT + 100, 4},
	{"inside one unit", 9000, 9100, 0},
	{"to the end of memory", 12288, RAM >> PAGE_SHIFT, (RAM >> PAGE_SHIFT) / RECORD_UNIT - 48},
};

} // namespace

TEST(held_records, read_as_if_written_at_the_set_up)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long from = c.start - RECORD_UNIT, to = min(c.end + RECORD_UNIT, RAM >> PAGE_SHIFT);
		boot(c.start, c.end, false);
		boot_state eager = state_of(from, to);
		mm_unmap();

		boot(c.start, c.end, true);
		unsigned long held = 0;
		for (unsigned long head = ALIGN(from, RECORD_UNIT); head < to; head += RECORD_UNIT) {
			held += memmap_unit_held(head);
			if (memmap_unit_held(head))
				EXPECT_TRUE(memmap_unit_unwritten(head + 1)) << head;
			EXPECT_EQ(read_record(head), eager.records[head - from]) << "a unit's first record is written: " << head;
		}
		EXPECT_EQ(held, c.units);
		// The summary reads the held units without writing them.
		fake_printk_clear();
		mem_summary_print();
		EXPECT_EQ(printk_text(), eager.summary);
		EXPECT_EQ(nr_free_pages(), eager.free_pages);
		EXPECT_EQ(memmap_reserved_pages, eager.reserved_pages);

		// A walk over the free pages' block types passes over them.
		if (c.end < RAM >> PAGE_SHIFT) {
			ASSERT_EQ(page_range_isolate(0, pageblock_nr_pages), 0);
			ASSERT_EQ(page_range_unisolate(0, pageblock_nr_pages), 0);
			mm_check_free_lists();
		}

		memmap_range_ensure(c.start, c.end);
		boot_state now = state_of(from, to);
		for (unsigned long pfn = from; pfn < to; pfn++)
			ASSERT_EQ(now.records[pfn - from], eager.records[pfn - from]) << pfn;
		// The isolation drained the per-CPU list: the census must agree.
		EXPECT_EQ(census(now.summary), census(eager.summary));
		for (unsigned long pfn = from; pfn < to; pfn++)
			ASSERT_FALSE(memmap_unit_held(pfn)) << pfn;
		mm_unmap();
	}
	memblock_hold(0, 0);
}

// A record read one unit at a time (as the page-flags file reads them) is
// written on demand, and a part of the region given back to boot memory
// goes to the allocator as it would have without the hold.
TEST(held_records, written_on_demand_and_when_given_back)
{
	const unsigned long start = 8192, end = 8192 + 8 * RECORD_UNIT;
	const unsigned long back_from = start + 2 * RECORD_UNIT + 5, back_to = start + 5 * RECORD_UNIT;
	boot(start, end, false, back_from, back_to);
	boot_state eager = state_of(start, end);
	mm_unmap();

	boot(start, end, true, back_from, back_to);
	EXPECT_EQ(nr_free_pages(), eager.free_pages);
	EXPECT_EQ(memmap_reserved_pages, eager.reserved_pages);
	mm_check_free_lists();
	const unsigned long probe = start + 6 * RECORD_UNIT + 9;
	ASSERT_TRUE(memmap_unit_held(probe));
	memmap_unit_ensure(probe);
	EXPECT_FALSE(memmap_unit_held(probe));
	for (unsigned long pfn = probe & ~(RECORD_UNIT - 1); pfn < (probe | (RECORD_UNIT - 1)) + 1; pfn++)
		ASSERT_EQ(read_record(pfn), eager.records[pfn - start]) << pfn;
	EXPECT_TRUE(memmap_unit_held(end - 1)) << "the other units stay held";
	memmap_range_ensure(start, end);
	boot_state now = state_of(start, end);
	for (unsigned long pfn = start; pfn < end; pfn++)
		ASSERT_EQ(now.records[pfn - start], eager.records[pfn - start]) << pfn;
	EXPECT_EQ(now.summary, eager.summary);
	mm_unmap();
	memblock_hold(0, 0);
}
