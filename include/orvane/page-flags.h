// include/orvane/page-flags.h: the bits of page::flags and their accessors.
#pragma once
#include <orvane/mm_types.h>

extern "C" {

// These are bit positions, not masks: PG_dirty = 4 stands for the value 1u << 4, or 0x10.
// NR_PAGEFLAGS feeds PAGE_FLAGS_MASK, so a new flag must raise it and stay below bit 30, where the
// zone index starts.
enum pageflags {
	PG_locked = 0,
	PG_error = 1,
	PG_referenced = 2,
	PG_uptodate = 3,
	PG_dirty = 4,
	PG_lru = 5,
	PG_active = 6,
	PG_slab = 7,
	PG_owner_priv_1 = 8,
	PG_arch_1 = 9,
	PG_reserved = 10,
	PG_private = 11,
	PG_private_2 = 12,
	PG_writeback = 13,
	PG_head = 14,
	PG_tail = 15,
	PG_swapcache = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_buddy = 19,
	PG_swapbacked = 20,
	PG_unevictable = 21,
	PG_mlocked = 22,
	NR_PAGEFLAGS = 23,
	PG_readahead = PG_reclaim,
};

}

// Bits 0-22 are flags; the zone index sits above them.
constexpr u32 PAGE_FLAGS_MASK = (1u << NR_PAGEFLAGS) - 1;
constexpr unsigned ZONES_SHIFT = 30;
constexpr u32 ZONES_MASK = 3u;

// The relaxed load gives a snapshot of one bit and orders no other memory access around it.
static inline bool page_flag_test(const struct page *p, unsigned bit)
{
	return (__atomic_load_n(&p->flags, __ATOMIC_RELAXED) >> bit) & 1;
}
// The update is an atomic read-modify-write because all flags and the zone index share one word; a
// plain store could undo another CPU's change to a neighbouring bit.
static inline void page_flag_set(struct page *p, unsigned bit) { __atomic_fetch_or(&p->flags, 1u << bit, __ATOMIC_SEQ_CST); }
static inline void page_flag_clear(struct page *p, unsigned bit) { __atomic_fetch_and(&p->flags, ~(1u << bit), __ATOMIC_SEQ_CST); }
// fetch_or returns the word as it was before, so of several CPUs racing to set a clear bit just
// one gets false. trylock_page relies on this to pick a single owner.
static inline bool page_flag_test_set(struct page *p, unsigned bit)
{
	return (__atomic_fetch_or(&p->flags, 1u << bit, __ATOMIC_SEQ_CST) >> bit) & 1;
}
// Returns the old bit, so when callers race to clear a set bit, one alone sees true.
static inline bool page_flag_test_clear(struct page *p, unsigned bit)
{
	return (__atomic_fetch_and(&p->flags, ~(1u << bit), __ATOMIC_SEQ_CST) >> bit) & 1;
}

// PageX / SetPageX / ClearPageX / TestSetPageX / TestClearPageX, plus the
// non-atomic __SetPageX / __ClearPageX for pages nobody else can see yet.
#define PAGEFLAG(uname, bit)                                                                        \
	static inline bool Page##uname(const struct page *p) { return page_flag_test(p, bit); }        \
	static inline void SetPage##uname(struct page *p) { page_flag_set(p, bit); }                   \
	static inline void ClearPage##uname(struct page *p) { page_flag_clear(p, bit); }               \
	static inline bool TestSetPage##uname(struct page *p) { return page_flag_test_set(p, bit); }   \
	static inline bool TestClearPage##uname(struct page *p) { return page_flag_test_clear(p, bit); } \
	static inline void __SetPage##uname(struct page *p) { p->flags |= 1u << (bit); }               \
	static inline void __ClearPage##uname(struct page *p) { p->flags &= ~(1u << (bit)); }

PAGEFLAG(Locked, PG_locked)
PAGEFLAG(Error, PG_error)
PAGEFLAG(Referenced, PG_referenced)
PAGEFLAG(Uptodate, PG_uptodate)
PAGEFLAG(Dirty, PG_dirty)
PAGEFLAG(LRU, PG_lru)
PAGEFLAG(Active, PG_active)
PAGEFLAG(Slab, PG_slab)
PAGEFLAG(OwnerPriv1, PG_owner_priv_1)
PAGEFLAG(Arch1, PG_arch_1)
PAGEFLAG(Reserved, PG_reserved)
PAGEFLAG(Private, PG_private)
PAGEFLAG(Private2, PG_private_2)
PAGEFLAG(Writeback, PG_writeback)
PAGEFLAG(Head, PG_head)
PAGEFLAG(Tail, PG_tail)
PAGEFLAG(SwapCache, PG_swapcache)
PAGEFLAG(MappedToDisk, PG_mappedtodisk)
PAGEFLAG(Reclaim, PG_reclaim)
PAGEFLAG(Buddy, PG_buddy)
PAGEFLAG(SwapBacked, PG_swapbacked)
PAGEFLAG(Unevictable, PG_unevictable)
PAGEFLAG(Mlocked, PG_mlocked)
// The read-ahead mark shares its bit with the reclaim mark of pages under
// writeback.
PAGEFLAG(Readahead, PG_reclaim)
#undef PAGEFLAG

static inline bool PageCompound(const struct page *p) { return PageHead(p) || PageTail(p); }
// A tail page leads to its head through first_page; other pages answer themselves.
static inline struct page *compound_head(struct page *p) { return PageTail(p) ? p->first_page : p; }
// Bit 0 of the mapping pointer serves as a tag, so a tagged value is not a usable address_space
// address as it stands. A null mapping answers false.
static inline bool PageAnon(const struct page *p) { return ((unsigned long)p->mapping & 1) != 0; }

static inline unsigned page_zonenum(const struct page *p) { return (p->flags >> ZONES_SHIFT) & ZONES_MASK; }
// Replaces the top two bits and keeps the flags: zone 2 stores 0x80000000, which page_zonenum
// shifts back to 2. The zone must be 0 to 3, and the plain write needs a page whose flags nobody
// else is changing.
static inline void set_page_links(struct page *p, unsigned zone)
{
	p->flags = (p->flags & ~(ZONES_MASK << ZONES_SHIFT)) | ((u32)zone << ZONES_SHIFT);
}

// Reads the head's count for a tail page, whereas init_page_count and set_page_count write the
// given page's own field.
static inline int page_count(struct page *p) { return atomic_read(&compound_head(p)->_count); }
static inline void init_page_count(struct page *p) { atomic_set(&p->_count, 1); }
static inline void set_page_count(struct page *p, int v) { atomic_set(&p->_count, v); }
static inline void get_page(struct page *p) { atomic_inc(&compound_head(p)->_count); }
// The stored value is one below the number of mappings: -1 reads as 0, 0 as 1.
static inline int page_mapcount(struct page *p) { return atomic_read(&p->_mapcount) + 1; }
static inline void reset_page_mapcount(struct page *p) { atomic_set(&p->_mapcount, -1); }
static inline unsigned long page_private(const struct page *p) { return p->private_; }
static inline void set_page_private(struct page *p, unsigned long v) { p->private_ = v; }
// The order shares private_ with page_private, so the result means something only while that field
// holds an order.
static inline unsigned page_order(const struct page *p) { return (unsigned)p->private_; }
