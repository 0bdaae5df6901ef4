// include/orvane/pageblock-flags.h: the migrate type of each page block,
// three bits per 16384-frame block in its zone's bitmap.
#pragma once
#include <orvane/mmzone.h>

constexpr unsigned PB_migrate = 0;
constexpr unsigned PB_migrate_end = 2;

extern "C" {
extern int mobility_grouping_off;
// Sets the switch and the allocator's request table that follows it.
void mobility_grouping_set(int off);

unsigned long pageblock_flags_get(struct page *page, unsigned first_bit, unsigned last_bit);
void pageblock_flags_set(struct page *page, unsigned long value, unsigned first_bit, unsigned last_bit);
// Writes the type; while mobility grouping is off every block is Unmovable.
void pageblock_set_migrate_type(struct page *page, int migratetype);
}

static inline int get_pageblock_migratetype(struct page *page)
{
	return (int)pageblock_flags_get(page, PB_migrate, PB_migrate_end);
}
static inline void set_pageblock_migratetype(struct page *page, int migratetype)
{
	pageblock_set_migrate_type(page, migratetype);
}
