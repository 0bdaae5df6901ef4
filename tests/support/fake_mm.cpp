// Host stand-in for page records and page allocation: pages are
// tracked, so a page freed as a small allocation (or the reverse) shows.
#include "fake_mm.h"
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <orvane/mm_types.h>
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/gfp.h>

std::set<unsigned long> fake_pages_live;
int fake_page_fail_after = -1;

// Page records live apart from the pages, as on the board, so code that
// reads a record's flags never reads the page's data: one zeroed record
// per page address, made on first use by virt_to_page. A test may also
// name a page by its own address; such a "record" maps to itself.
// Never destroyed, so the records stay reachable for the leak check at exit.
static auto &fake_page_records = *new std::map<unsigned long, struct page *>;
static auto &fake_page_addrs = *new std::map<const struct page *, unsigned long>;

static struct page *fake_page_record(unsigned long base)
{
	auto it = fake_page_records.find(base);
	if (it != fake_page_records.end())
		return it->second;
	auto *rec = static_cast<struct page *>(std::calloc(1, sizeof(struct page)));
	fake_page_records[base] = rec;
	fake_page_addrs[rec] = base;
	return rec;
}

extern "C" {
struct page *virt_to_page(const void *addr)
{
	return fake_page_record((unsigned long)addr & PAGE_MASK);
}
void *page_address(const struct page *page)
{
	auto it = fake_page_addrs.find(page);
	return it == fake_page_addrs.end() ? (void *)page : (void *)it->second;
}
struct page *nth_page(struct page *page, unsigned long n)
{
	if (fake_page_addrs.count(page))
		return fake_page_record((unsigned long)page_address(page) + n * PAGE_SIZE);
	return (struct page *)((unsigned long)page + n * PAGE_SIZE);
}
bool PageHighMem(const struct page *) { return false; }
void *page_address_low(const struct page *page) { return page_address(page); }

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	if (fake_page_fail_after == 0)
		return 0;
	if (fake_page_fail_after > 0)
		fake_page_fail_after--;
	void *p = std::aligned_alloc(PAGE_SIZE, PAGE_SIZE << order);
	// As the page allocator does for zeroed requests.
	if (p && (gfp & __GFP_ZERO))
		std::memset(p, 0, PAGE_SIZE << order);
	fake_pages_live.insert((unsigned long)p);
	return (unsigned long)p;
}

unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }

void free_pages(unsigned long addr, unsigned int)
{
	if (!addr)
		return;
	if (!fake_pages_live.erase(addr)) {
		std::fprintf(stderr, "fake free_pages: %#lx is not a page allocation\n", addr);
		std::abort();
	}
	std::free((void *)addr);
}

// Whole pages by record, over the same tracked allocations.
struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp, order);
	if (!addr)
		return nullptr;
	struct page *page = virt_to_page((void *)addr);
	atomic_set(&page->_count, 1);
	atomic_set(&page->_mapcount, -1); // not mapped
	page->flags = 0;
	page->mapping = nullptr;
	page->private_ = 0;
	return page;
}

struct page *alloc_page_user_movable(void) { return alloc_pages(GFP_HIGHUSER_MOVABLE, 0); }

void __free_pages(struct page *page, unsigned int order)
{
	free_pages((unsigned long)page_address(page), order);
}
}

#include "fake_lru_zones.h"
