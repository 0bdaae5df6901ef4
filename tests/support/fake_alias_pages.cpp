// Host stand-in for page records and page allocation over a shared-memory
// arena, with vmap and vunmap making real second views of the frames.
#include "fake_alias_pages.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>
#include <orvane/mm_types.h>
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/vmalloc.h>

// Hands out page frames from a memfd-backed arena and maps them again on request, so a write
// through a view shows at once in the frames. The first page allocation creates the arena and its
// table of records, where a frame's index gives its address, its record and its file offset alike.
// Allocation marks frames used, and freeing checks those marks and aborts on a mismatch. Addresses
// outside the arena get records of their own on demand, but cannot go into a view.
int fake_alias_fail_after = -1;
long fake_alias_pages_in_use;
int fake_alias_vmaps;
int fake_alias_vmap_fail;

static constexpr unsigned long ARENA_PAGES = 8192; // 32 MB, touched lazily

// Stays open after the arena is mapped, because vmap maps single frames from it by offset.
static int arena_fd = -1;
static char *arena;
static struct page *arena_records;
static std::vector<unsigned char> &arena_used = *new std::vector<unsigned char>(ARENA_PAGES);
// Written only at the first frame of a block; free_pages compares it with the order it is given.
static std::vector<unsigned char> &arena_order = *new std::vector<unsigned char>(ARENA_PAGES);
// Start address of each live view, with its size in bytes.
static auto &views = *new std::map<const void *, unsigned long>;

// Records of memory outside the arena (a test naming kmalloc'd bytes by
// page), made on first use as fake_mm does.
static auto &outside_records = *new std::map<unsigned long, struct page *>;
static auto &outside_addrs = *new std::map<const struct page *, unsigned long>;

// Does nothing once the arena exists. Before that, in_arena is false and record_index gives -1 for
// everything.
static void arena_setup()
{
	if (arena)
		return;
	arena_fd = memfd_create("frames", 0);
	if (arena_fd < 0 || ftruncate(arena_fd, (off_t)(ARENA_PAGES * PAGE_SIZE)) != 0) {
		std::perror("fake_alias_pages: arena");
		std::abort();
	}
	// The mapping must be shared: with a private one, writes would go to copies that the views
	// never see.
	arena = (char *)mmap(nullptr, ARENA_PAGES * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, arena_fd, 0);
	if (arena == MAP_FAILED) {
		std::perror("fake_alias_pages: map");
		std::abort();
	}
	arena_records = (struct page *)std::calloc(ARENA_PAGES, sizeof(struct page));
}

static bool in_arena(unsigned long addr)
{
	return arena && addr >= (unsigned long)arena && addr < (unsigned long)arena + ARENA_PAGES * PAGE_SIZE;
}

// Returns the frame number, or -1 for a record that is not in the arena's table.
static long record_index(const struct page *page)
{
	if (!arena_records || page < arena_records || page >= arena_records + ARENA_PAGES)
		return -1;
	return page - arena_records;
}

extern "C" {
struct page *virt_to_page(const void *addr)
{
	// Any address within a page finds the same record, and an outside record is never freed, so
	// pointers to it stay valid.
	unsigned long a = (unsigned long)addr & PAGE_MASK;
	if (in_arena(a))
		return &arena_records[(a - (unsigned long)arena) / PAGE_SIZE];
	auto it = outside_records.find(a);
	if (it != outside_records.end())
		return it->second;
	auto *rec = static_cast<struct page *>(std::calloc(1, sizeof(struct page)));
	outside_records[a] = rec;
	outside_addrs[rec] = a;
	return rec;
}
void *page_address(const struct page *page)
{
	long i = record_index(page);
	if (i >= 0)
		return arena + i * PAGE_SIZE;
	auto it = outside_addrs.find(page);
	// A pointer known to neither table comes back unchanged as the address.
	return it == outside_addrs.end() ? (void *)page : (void *)it->second;
}
struct page *nth_page(struct page *page, unsigned long n)
{
	// Arena records form one array, so plain arithmetic works. Outside records are allocated
	// singly and must be found through their addresses.
	if (record_index(page) >= 0)
		return page + n;
	return virt_to_page((char *)page_address(page) + n * PAGE_SIZE);
}
bool PageHighMem(const struct page *) { return false; }
void *page_address_low(const struct page *page) { return page_address(page); }

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	arena_setup();
	// A count of 2 lets two calls through, then every call fails until the test changes it; a
	// negative count never fails.
	if (fake_alias_fail_after == 0)
		return 0;
	if (fake_alias_fail_after > 0)
		fake_alias_fail_after--;
	unsigned long n = 1ul << order;
	// First fit in steps of the block size, so blocks are naturally aligned within the arena. With
	// frames 0 and 5 in use, an order 2 request skips 0 to 3 and 4 to 7 and gets 8 to 11.
	for (unsigned long i = 0; i + n <= ARENA_PAGES; i += n) {
		unsigned long k = 0;
		while (k < n && !arena_used[i + k])
			k++;
		if (k < n)
			continue;
		for (k = 0; k < n; k++)
			arena_used[i + k] = 1;
		arena_order[i] = (unsigned char)order;
		fake_alias_pages_in_use += (long)n;
		char *p = arena + i * PAGE_SIZE;
		if (gfp & __GFP_ZERO)
			std::memset(p, 0, n * PAGE_SIZE);
		return (unsigned long)p;
	}
	return 0;
}

unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }

void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	unsigned long i = (addr - (unsigned long)arena) / PAGE_SIZE;
	// The range test comes first because the index means nothing for an address outside the arena.
	if (!in_arena(addr) || (addr & ~PAGE_MASK) || !arena_used[i] || arena_order[i] != order) {
		std::fprintf(stderr, "fake_alias_pages: %#lx order %u is not a page allocation\n", addr, order);
		std::abort();
	}
	unsigned long n = 1ul << order;
	for (unsigned long k = 0; k < n; k++) {
		arena_used[i + k] = 0;
		// Clears the records so that the next owner starts from blank ones, as after arena_setup.
		std::memset(&arena_records[i + k], 0, sizeof(struct page));
	}
	fake_alias_pages_in_use -= (long)n;
}

struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp, order);
	if (!addr)
		return nullptr;
	struct page *page = virt_to_page((void *)addr);
	// Only the first page's record is set up: one reference and, with -1, no mappings.
	atomic_set(&page->_count, 1);
	atomic_set(&page->_mapcount, -1);
	page->flags = 0;
	page->mapping = nullptr;
	page->private_ = 0;
	return page;
}

struct page *alloc_page_user_movable(void) { return alloc_pages(GFP_HIGHUSER_MOVABLE, 0); }

void __free_pages(struct page *page, unsigned int order) { free_pages((unsigned long)page_address(page), order); }

// A view: each frame of the arena mapped again, in order.
void *vmap(struct page **pages, unsigned int count, unsigned long, u32)
{
	// The forced failure is used up by one call.
	if (fake_alias_vmap_fail) {
		fake_alias_vmap_fail = 0;
		return nullptr;
	}
	if (!count)
		return nullptr;
	size_t size = (size_t)count * PAGE_SIZE;
	// Reserves the whole range first, so the fixed mappings below replace only addresses that
	// belong to this view.
	char *v = (char *)mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (v == MAP_FAILED)
		return nullptr;
	for (unsigned int i = 0; i < count; i++) {
		long idx = record_index(pages[i]);
		// Frames may come in any order: pages 7 and 3 become neighbours in the view. One page from
		// outside the arena fails the call, and unmapping the full range also drops the frames
		// already placed.
		if (idx < 0 || mmap(v + i * PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, arena_fd,
				    (off_t)(idx * PAGE_SIZE)) == MAP_FAILED) {
			munmap(v, size);
			return nullptr;
		}
	}
	views[v] = size;
	fake_alias_vmaps++;
	return v;
}

void vunmap(const void *addr)
{
	if (!addr)
		return;
	auto it = views.find(addr);
	if (it == views.end()) {
		std::fprintf(stderr, "fake_alias_pages: vunmap of %p, not a view\n", addr);
		std::abort();
	}
	// Only the second mapping goes; the frames stay allocated until free_pages.
	munmap(const_cast<void *>(addr), it->second);
	views.erase(it);
	fake_alias_vmaps--;
}
}

#include "fake_lru_zones.h"
