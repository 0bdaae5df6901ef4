// The page-table walker over a directory of the test's own: which routine
// is called for which range, in what order, holes, bad entries, and the
// early end of a walk by a routine's result.
#include "fake_mm.h"
#include <orvane/pagewalk.h>
#include <orvane/mm_types.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define MB(n) ((unsigned long)(n) << 20)

// The page-table service's report and clearing of a bad entry, recorded.
static std::vector<unsigned long> bad_reported;
extern "C" void top_entry_clear_bad(pgd_t *pgd)
{
	bad_reported.push_back(*pgd);
	*pgd = 0;
}

namespace {

struct event {
	char kind; // t(op), u(pper), m(iddle), p(te), h(ole)
	unsigned long start, end;
	bool operator==(const event &o) const { return kind == o.kind && start == o.start && end == o.end; }
};

std::ostream &operator<<(std::ostream &os, const event &e)
{
	return os << e.kind << ' ' << std::hex << e.start << '-' << e.end;
}

// Stops the walk with its result at the n-th call of its kind (1-based).
struct recorder {
	std::vector<event> events;
	char stop_kind = 0;
	int stop_at = 0, stop_result = 0;
	int seen = 0;
	std::vector<std::string> wrong_entries;
};

int record(struct page_table_walk *walk, char kind, unsigned long start, unsigned long end)
{
	auto *r = (recorder *)walk->data;
	r->events.push_back({kind, start, end});
	if (kind == r->stop_kind && ++r->seen == r->stop_at)
		return r->stop_result;
	return 0;
}

int on_top(pgd_t *, unsigned long s, unsigned long e, struct page_table_walk *w) { return record(w, 't', s, e); }
int on_upper(pgd_t *, unsigned long s, unsigned long e, struct page_table_walk *w) { return record(w, 'u', s, e); }
int on_middle(pgd_t *entry, unsigned long s, unsigned long e, struct page_table_walk *w)
{
	if (*entry & ~PAGE_MASK || !*entry)
		((recorder *)w->data)->wrong_entries.push_back("middle on an empty or bad entry");
	return record(w, 'm', s, e);
}
int on_pte(pte_t *pte, unsigned long a, unsigned long e, struct page_table_walk *w)
{
	// Every entry of the model holds its own address.
	if (*pte != (pte_t)(a | 1))
		((recorder *)w->data)->wrong_entries.push_back("entry of " + std::to_string(a));
	return record(w, 'p', a, e);
}
int on_hole(unsigned long s, unsigned long e, struct page_table_walk *w) { return record(w, 'h', s, e); }

// Directory entries 0 and 3 have page tables (0-2 MB, 6-8 MB), entry 1 is
// empty, entry 2 bad; the rest empty.
class PageWalk : public ::testing::Test {
protected:
	struct mm_struct mm;
	pgd_t *dir;
	pte_t *tables[2];
	recorder rec;
	struct page_table_walk walk;

	void SetUp() override
	{
		memset(&mm, 0, sizeof(mm));
		dir = (pgd_t *)std::aligned_alloc(PAGE_SIZE, PTRS_PER_PGD * sizeof(pgd_t));
		memset(dir, 0, PTRS_PER_PGD * sizeof(pgd_t));
		mm.pgd = dir;
		const unsigned slots[2] = {0, 3};
		for (int i = 0; i < 2; i++) {
			tables[i] = (pte_t *)std::aligned_alloc(PAGE_SIZE, PAGE_SIZE);
			for (unsigned j = 0; j < PTRS_PER_PTE; j++)
				tables[i][j] = (pte_t)(((unsigned long)slots[i] << PGDIR_SHIFT) + j * PAGE_SIZE) | 1;
			dir[slots[i]] = (pgd_t)tables[i];
		}
		dir[2] = (pgd_t)tables[0] | 0x40; // low bits set: bad
		bad_reported.clear();
		walk = {on_top, on_upper, on_middle, on_pte, on_hole, nullptr, &mm, &rec};
	}
	void TearDown() override
	{
		std::free(tables[0]);
		std::free(tables[1]);
		std::free(dir);
		EXPECT_EQ(fake_kmap_atomics, 0) << "a page-table mapping left behind";
		EXPECT_TRUE(rec.wrong_entries.empty()) << rec.wrong_entries[0];
	}
	std::vector<event> pages(unsigned long start, unsigned long end)
	{
		std::vector<event> v;
		for (unsigned long a = start; a < end; a += PAGE_SIZE)
			v.push_back({'p', a, a + PAGE_SIZE});
		return v;
	}
};

TEST_F(PageWalk, an_empty_range_or_no_space)
{
	EXPECT_EQ(page_table_walk_range(MB(4), MB(4), &walk), 0);
	EXPECT_EQ(page_table_walk_range(MB(6), MB(4), &walk), 0);
	walk.space = nullptr;
	EXPECT_EQ(page_table_walk_range(MB(4), MB(4), &walk), 0) << "nothing to walk before the space matters";
	EXPECT_EQ(page_table_walk_range(MB(4), MB(6), &walk), -EINVAL);
	EXPECT_TRUE(rec.events.empty());
}

TEST_F(PageWalk, a_range_without_tables_is_one_hole_per_directory_entry)
{
	walk.on_top = walk.on_upper = nullptr;
	// 4-6 MB is the bad entry, which is reported and cleared.
	EXPECT_EQ(page_table_walk_range(MB(4), MB(6), &walk), 0);
	EXPECT_EQ(rec.events, (std::vector<event>{{'h', MB(4), MB(6)}}));
	EXPECT_EQ(bad_reported, std::vector<unsigned long>{(pgd_t)tables[0] | 0x40});
	EXPECT_EQ(dir[2], 0u);
	rec.events.clear();
	// Only on_pte set: holes are still reported, 2 MB at most each.
	walk.on_middle = nullptr;
	EXPECT_EQ(page_table_walk_range(MB(9), MB(15) + 5 * PAGE_SIZE, &walk), 0);
	EXPECT_EQ(rec.events, (std::vector<event>{{'h', MB(9), MB(10)},
						  {'h', MB(10), MB(12)},
						  {'h', MB(12), MB(14)},
						  {'h', MB(14), MB(15) + 5 * PAGE_SIZE}}));
}

TEST_F(PageWalk, every_level_sees_the_partial_ranges_in_order)
{
	unsigned long start = MB(1) + 2 * PAGE_SIZE, end = MB(6) + 3 * PAGE_SIZE;
	EXPECT_EQ(page_table_walk_range(start, end, &walk), 0);
	std::vector<event> want = {{'t', start, MB(2)}, {'u', start, MB(2)}, {'m', start, MB(2)}};
	for (auto &e : pages(start, MB(2)))
		want.push_back(e);
	want.insert(want.end(), {{'t', MB(2), MB(4)}, {'u', MB(2), MB(4)}, {'h', MB(2), MB(4)},
				 {'t', MB(4), MB(6)}, {'u', MB(4), MB(6)}, {'h', MB(4), MB(6)},
				 {'t', MB(6), end}, {'u', MB(6), end}, {'m', MB(6), end}});
	for (auto &e : pages(MB(6), end))
		want.push_back(e);
	EXPECT_EQ(rec.events, want);
	EXPECT_EQ(bad_reported.size(), 1u);
}

TEST_F(PageWalk, without_middle_or_pte_only_the_directory_is_offered)
{
	walk.on_middle = walk.on_pte = nullptr;
	EXPECT_EQ(page_table_walk_range(MB(1), MB(7), &walk), 0);
	EXPECT_EQ(rec.events, (std::vector<event>{{'t', MB(1), MB(2)}, {'u', MB(1), MB(2)},
						  {'t', MB(2), MB(4)}, {'u', MB(2), MB(4)},
						  {'t', MB(4), MB(6)}, {'u', MB(4), MB(6)},
						  {'t', MB(6), MB(7)}, {'u', MB(6), MB(7)}}));
	EXPECT_TRUE(bad_reported.empty()) << "no hole, so the bad entry is left alone";
	EXPECT_NE(dir[2], 0u);
}

// A non-zero result from any routine ends the walk at once and is returned.
TEST_F(PageWalk, a_non_zero_result_ends_the_walk)
{
	struct stop_case {
		char kind;
		int at, result;
		size_t events; // calls made in all, the stopping one included
	};
	// Over 1.5-6.5 MB: t u m p*128 | t u h | t u h | t u m p*128.
	static const stop_case cases[] = {
		{'p', 3, 7, 6},                      // the third page of the first table
		{'p', 130, -5, 3 + 128 + 6 + 3 + 2}, // the second table's second page
		{'t', 2, 1, 3 + 128 + 1},
		{'u', 1, 2, 2},
		{'m', 2, 3, 3 + 128 + 6 + 3},
		{'h', 2, -EIO, 3 + 128 + 6},
	};
	for (const auto &c : cases) {
		rec = recorder();
		rec.stop_kind = c.kind;
		rec.stop_at = c.at;
		rec.stop_result = c.result;
		dir[2] = (pgd_t)tables[0] | 0x40;
		EXPECT_EQ(page_table_walk_range(MB(1) + MB(1) / 2, MB(6) + MB(1) / 2, &walk), c.result) << c.kind << c.at;
		EXPECT_EQ(rec.events.size(), c.events) << c.kind << c.at;
		EXPECT_EQ(fake_kmap_atomics, 0) << c.kind << c.at;
	}
}

}
