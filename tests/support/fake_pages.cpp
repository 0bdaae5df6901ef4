// Host stand-in for the page allocator: a first-fit allocator of aligned
// blocks over a buffer of the test's, with real page records, compound
// blocks and failure injection.
#include "fake_pages.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/highmem.h>

long fake_pages_in_use;
int fake_pages_fail_after = -1;
int fake_pages_max_order = -1;
unsigned fake_pages_last_gfp;
std::function<void()> fake_pages_alloc_hook;

static constexpr unsigned long TOTAL = FAKE_LOW_PAGES + FAKE_HIGH_PAGES;
static std::vector<unsigned char> used(FAKE_LOW_PAGES);
static struct page records[TOTAL];

extern "C" {
unsigned long host_lowmem_offset;
struct page *mem_map;
unsigned long max_mapnr;
struct pglist_data contig_page_data;
atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
gfp_t gfp_allowed = 0x3fffff;
int movable_zone;
int host_preempt_count;

// What the e500 page-table code pulled in with the mapping variables needs.
void *early_page_get(void) { return nullptr; }
void *boot_table_zalloc(size_t, size_t) { return nullptr; }
unsigned long ioremap_area_get(unsigned long, unsigned long long, void *) { return 0; }
void ioremap_area_put(unsigned long) {}
// Every record here is written at set-up; a test may name one unit as left
// for the allocator.
bool memmap_unit_unwritten(unsigned long pfn) { return pfn / RECORD_UNIT == fake_pages_unwritten_unit; }
// None is held unwritten.
bool memmap_unit_held(unsigned long) { return false; }
void memmap_range_ensure(unsigned long, unsigned long) {}
}
unsigned long fake_pages_unwritten_unit = ~0ul;

void fake_pages_setup()
{
	if (!host_lowmem_offset) {
		void *arena = std::aligned_alloc(1 << 22, FAKE_LOW_PAGES * PAGE_SIZE);
		host_lowmem_offset = (unsigned long)arena;
		mem_map = records;
		max_mapnr = TOTAL;
		// The LRU lists the page cache and reclaim put pages on.
		for (auto &z : contig_page_data.node_zones) {
			spin_lock_init(&z.lru_lock);
			for (auto &l : z.lru)
				INIT_LIST_HEAD(&l);
		}
		for (unsigned long i = 0; i < TOTAL; i++) {
			records[i].flags = 0;
			set_page_links(&records[i], i < FAKE_LOW_PAGES ? ZONE_DMA : ZONE_HIGHMEM);
			reset_page_mapcount(&records[i]);
		}
	}
	fake_pages_fail_after = -1;
	fake_pages_max_order = -1;
	fake_pages_alloc_hook = nullptr;
}

struct page *fake_high_page(unsigned long n) { return &records[FAKE_LOW_PAGES + n]; }

extern "C" {

struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	fake_pages_last_gfp = gfp;
	if (fake_pages_alloc_hook) {
		auto hook = std::move(fake_pages_alloc_hook);
		fake_pages_alloc_hook = nullptr;
		hook(); // once: what an interrupt might do meanwhile
	}
	if (fake_pages_fail_after == 0 || (fake_pages_max_order >= 0 && (int)order > fake_pages_max_order))
		return nullptr;
	if (fake_pages_fail_after > 0)
		fake_pages_fail_after--;
	unsigned long n = 1UL << order;
	for (unsigned long pfn = 0; pfn + n <= FAKE_LOW_PAGES; pfn += n) {
		unsigned long i = 0;
		while (i < n && !used[pfn + i])
			i++;
		if (i < n)
			continue;
		for (i = 0; i < n; i++) {
			used[pfn + i] = 1;
			struct page *p = &records[pfn + i];
			p->flags &= ~PAGE_FLAGS_MASK;
			p->private_ = 0;
			p->mapping = nullptr;
			p->index = 0;
			reset_page_mapcount(p);
		}
		struct page *head = &records[pfn];
		init_page_count(head);
		if (order && (gfp & __GFP_COMP)) {
			__SetPageHead(head);
			for (i = 1; i < n; i++) {
				__SetPageTail(&records[pfn + i]);
				records[pfn + i].first_page = head;
			}
			head[1].lru.prev = (struct list_head *)(unsigned long)order;
		}
		if (gfp & __GFP_ZERO)
			std::memset(lowmem_virt(pfn << PAGE_SHIFT), 0, n * PAGE_SIZE);
		fake_pages_in_use += (long)n;
		return head;
	}
	return nullptr;
}

struct page *alloc_page_user_movable(void) { return alloc_pages(GFP_HIGHUSER_MOVABLE, 0); }

void __free_pages(struct page *page, unsigned int order)
{
	unsigned long pfn = page_to_pfn(page), n = 1UL << order;
	if (pfn + n > FAKE_LOW_PAGES || PageTail(page) || (PageHead(page) && (unsigned long)page[1].lru.prev != order)) {
		std::fprintf(stderr, "fake __free_pages: bad block %lu order %u\n", pfn, order);
		std::abort();
	}
	for (unsigned long i = 0; i < n; i++) {
		if (!used[pfn + i] || (page[i].flags & (1u << PG_slab))) {
			std::fprintf(stderr, "fake __free_pages: frame %lu is free or still a slab\n", pfn + i);
			std::abort();
		}
		used[pfn + i] = 0;
		page[i].flags &= ~PAGE_FLAGS_MASK;
		page[i].first_page = nullptr;
	}
	set_page_count(page, 0);
	fake_pages_in_use -= (long)n;
}

// Single pages go straight back: the fake keeps no per-CPU lists.
void free_page_to_pcp(struct page *page, int)
{
	page->mapping = nullptr;
	__free_pages(page, 0);
}
void free_page_hot(struct page *page) { free_page_to_pcp(page, 0); }
void free_page_cold(struct page *page) { free_page_to_pcp(page, 1); }

// A compound block's last reference: its order sits in the second record.
void compound_page_free(struct page *page)
{
	__free_pages(page, PageHead(page) ? (unsigned)(unsigned long)page[1].lru.prev : 0);
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	struct page *p = alloc_pages(gfp, order);
	return p ? (unsigned long)lowmem_virt((phys_addr_t)page_to_pfn(p) << PAGE_SHIFT) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

}
