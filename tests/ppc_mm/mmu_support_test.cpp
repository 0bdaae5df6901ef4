// The fakes declared in mmu_fakes.h.
#include "mmu_fakes.h"

// Implements the kernel calls of the MMU code over host memory, with one shared record that
// collects what was asked for and holds the limits a test sets. Allocations come from host_page,
// which lists each block so that fake_mm_reset can free it. A test calls fake_mm_reset first and
// changes the record or the memory map only afterwards, as the reset replaces both.
fake_mm fake;

extern "C" {
struct cpu_spec *cur_cpu_spec = &fake.cpu_spec;
phys_addr_t isa_mem_base;
struct memblock_rec memblock;

int vprintk(const char *fmt, va_list ap)
{
	// Text beyond 511 characters is cut from the log, while the returned length is still that of
	// the full message.
	char buf[512];
	int n = vsnprintf(buf, sizeof buf, fmt, ap);
	fake.log += buf;
	return n;
}
int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
// What the lock entry points call of the kernel messages and softirqs,
// so the fake printk above stays the only one.
int console_printk[4] = {7, 4, 1, 7};
int oops_in_progress;
void console_unblank_all(void) {}
void klog_request_wakeup(void) {}
void dump_stack(void) {}
void local_bh_disable(void) {}
void local_bh_enable_ip(unsigned long) {}

void mmu_set_pid(unsigned long pid)
{
	tlbhw_mtspr<SPRN_PID>((u32)pid);
	fake.pid_loads++;
}

// aligned_alloc wants a multiple of the alignment, so 5000 bytes become 8192. The block stays
// listed in fake.pages until the next reset frees it.
static void *host_page(size_t size)
{
	void *p = aligned_alloc(4096, (size + 4095) & ~4095ul);
	memset(p, 0xa5, size); // boot memory is not cleared
	fake.pages.push_back(p);
	return p;
}
// Boot memory is reached through __va, which adds the kernel base.
static u64 as_phys(void *p) { return (u64)(uintptr_t)p - KERNEL_BASE; }

void *boot_table_zalloc(size_t size, size_t align)
{
	void *p = host_page(size);
	memset(p, 0, size);
	return p;
}

void *early_page_get(void)
{
	// 0 means exhausted and a positive number counts down; -1 passes both tests and never changes,
	// so the supply is unlimited.
	if (fake.early_pages_left == 0)
		return nullptr;
	if (fake.early_pages_left > 0)
		fake.early_pages_left--;
	return host_page(PAGE_SIZE);
}
unsigned long __get_free_pages(gfp_t flags, unsigned int order)
{
	void *p = host_page(PAGE_SIZE << order);
	if (flags & __GFP_ZERO)
		memset(p, 0, PAGE_SIZE << order);
	return (unsigned long)p;
}
// Does nothing because the reset frees every block in fake.pages; freeing here as well would free
// it twice.
void free_pages(unsigned long addr, unsigned int order) {}

unsigned long ioremap_area_get(unsigned long size, phys_addr_t phys, void *caller)
{
	unsigned long v = fake.next_area;
	// One page is left unused behind each area: after a 0x1000-byte area at 0xe8000000 the next
	// starts at 0xe8002000.
	fake.next_area += size + PAGE_SIZE;
	return v;
}
static struct page fake_frames[FAKE_FRAMES];
struct page *mem_map = fake_frames;
unsigned long max_mapnr = FAKE_FRAMES;
bool PageHighMem(const struct page *page) { return page_to_pfn(page) >= FAKE_HIGH_PFN; }
void *page_address(const struct page *page)
{
	return PageHighMem(page) ? nullptr : __va(PFN_PHYS(page_to_pfn(page)));
}
void pagefault_disable(void) { fake.pagefault_disabled++; }
void pagefault_enable(void) { fake.pagefault_disabled--; }

// Reads exactly four limits, so the caller's array must hold that many.
void zone_ranges_boot_init(unsigned long *max_zone_pfns) { fake.zones.assign(max_zone_pfns, max_zone_pfns + 4); }

void ioremap_area_put(unsigned long addr) { fake.areas_put.push_back(addr); }

// The three allocators return an address that __va turns back into the host pointer. Alignment and
// limit arguments are ignored; blocks are aligned to 4 KB.
u64 memblock_alloc_or_panic(u64 size, u64 align) { return as_phys(host_page(size)); }
u64 memblock_alloc_below(u64 size, u64 align, u64 limit) { return as_phys(host_page(size)); }
u64 memblock_alloc_below_or_panic(u64 size, u64 align, u64 limit) { return as_phys(host_page(size)); }
void memblock_set_alloc_limit(u64 limit) { fake.alloc_limit = limit; }
int memblock_range_overlaps_reserved(u64 base, u64 size)
{
	// Both ranges exclude their end: with the default 4 MB reserved, 0x3fffff overlaps and
	// 0x400000 does not.
	for (auto &r : fake.reserved)
		if (base < r.base + r.size && r.base < base + size)
			return true;
	return false;
}
int memblock_addr_reserved(u64 addr) { return memblock_range_overlaps_reserved(addr, 1); }
// Takes the last region as the highest, so the map must be given in ascending order.
u64 memblock_memory_top(void) { return fake.memory.empty() ? 0 : fake.memory.back().base + fake.memory.back().size; }
u64 memblock_total_memory(void)
{
	u64 t = 0;
	for (auto &r : fake.memory)
		t += r.size;
	return t;
}
long memblock_remove_memory(u64 base, u64 size)
{
	// Only a region that matches both base and size is removed; a partial range changes nothing.
	for (size_t i = 0; i < fake.memory.size(); i++)
		if (fake.memory[i].base == base && fake.memory[i].size == size)
			fake.memory.erase(fake.memory.begin() + i);
	memblock.memory.cnt = fake.memory.size();
	return 0;
}
}

void fake_memory_set(std::vector<memblock_region> memory, std::vector<memblock_region> reserved)
{
	fake.memory = std::move(memory);
	fake.reserved = std::move(reserved);
	// Points into the vectors held by fake, so it is set after the moves and has to be set again
	// whenever fake is replaced.
	memblock.memory = {(u32)fake.memory.size(), 128, fake.memory.data()};
	memblock.reserved = {(u32)fake.reserved.size(), 128, fake.reserved.data()};
}

void fake_mm_reset(u32 mmu_features, u64 ram)
{
	// The list of blocks lives in the record, so they are freed before the assignment below
	// empties it.
	for (void *p : fake.pages)
		free(p);
	fake = fake_mm{};
	fake.cpu_spec.mmu_feature_bits = mmu_features;
	host_tlb_reset(16, 0xb);
	fake_memory_set({{0, ram}}, {{0, 4u << 20}});

	memset(kernel_page_directory, 0, sizeof kernel_page_directory);
	memset(tlbcam_table, 0, sizeof tlbcam_table);
	memset(tlbcam_addrs, 0, sizeof tlbcam_addrs);
	tlbcam_index = 0;
	tlb1_entry_count = 16;
	memstart_addr = 0;
	total_memory = total_lowmem = lowmem_end_addr = ram;
	__max_low_memory = MAX_LOW_MEMORY;
	high_memory = PAGE_OFFSET + (unsigned long)ram;
	early_io_floor = IOREMAP_TOP;
	mem_init_done = 0;
	ioremap_allow_reserved = 0;
	isa_mem_base = 0;
}
