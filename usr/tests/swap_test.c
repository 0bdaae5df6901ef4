/* Swapping under memory pressure (tests/guest/swap.test: mem= limits the
 * RAM, two mkswap images through loop devices): anonymous memory twice the
 * free RAM keeps every page's pattern while it goes out to swap and comes
 * back, the area of the higher priority fills first, and swapoff of an
 * area in use brings its pages back with /proc/swaps and /proc/meminfo
 * agreeing afterwards. */
#include "vol.h"
#include "rt_swap.h"

#define PAGE 4096ul

static uint32_t word_of(unsigned long page, unsigned i) { return (uint32_t)(page * 2654435761u) ^ (i * 40503u) ^ 0x5a5a0000u; }

static void fill(uint32_t *m, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++)
		for (unsigned i = 0; i < PAGE / 4; i += 64)
			m[p * (PAGE / 4) + i] = word_of(p, i);
}

/* The first page whose pattern is wrong, or pages. */
static unsigned long check(const uint32_t *m, unsigned long from, unsigned long pages)
{
	for (unsigned long p = from; p < pages; p++)
		for (unsigned i = 0; i < PAGE / 4; i += 64)
			if (m[p * (PAGE / 4) + i] != word_of(p, i))
				return p;
	return pages;
}

int main(void)
{
	ut_begin("swap_test");
	ut_case("prepare", vol_prepare() == 0 && vol_attach(0, "/vol/swap-hi.img") == 0 && vol_attach(1, "/vol/swap-lo.img") == 0,
		"errno=%d", errno);
	long a = sw_swapon("/dev/loop0", SWAP_FLAG_PREFER | 10);
	long b = sw_swapon("/dev/loop1", SWAP_FLAG_PREFER | 5);
	ut_case("swapon", a == 0 && b == 0, "r=%ld,%ld errno=%d", a, b, errno);
	unsigned long free_kb = sw_meminfo("MemFree:"), swap_kb = sw_meminfo("SwapTotal:");
	unsigned long pages = 2 * free_kb / 4;
	if (pages * 4 > free_kb + swap_kb * 3 / 4)
		pages = (free_kb + swap_kb * 3 / 4) / 4;
	uint32_t *m = mmap(0, pages * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ut_case("map", m != MAP_FAILED, "pages=%lu free=%lukB swap=%lukB", pages, free_kb, swap_kb);
	if (m == MAP_FAILED)
		ut_finish();
	fill(m, pages);
	unsigned long used = swap_kb - sw_meminfo("SwapFree:");
	ut_case("swapped-out", used > 0, "used=%lukB", used);
	unsigned long bad = check(m, 0, pages);
	ut_case("pattern", bad == pages, "page=%lu of %lu", bad, pages);
	bad = check(m, 0, pages);
	ut_case("pattern-again", bad == pages, "page=%lu of %lu", bad, pages);
	/* The higher priority first: the lower one only once it is full
	 * (a cluster's worth of slack for slots freed as pages came in). */
	long hi = sw_used("/dev/loop0"), lo = sw_used("/dev/loop1");
	ut_case("priority-order", hi > 0 && (lo <= 0 || hi >= 8 * 1024 - 8 - 1024), "hi=%ld lo=%ld", hi, lo);
	/* Keep what fits in RAM, then take the areas away one at a time. */
	unsigned long keep = free_kb / 4 / 2;
	munmap((char *)m + keep * PAGE, (pages - keep) * PAGE);
	long off_lo = sw_swapoff("/dev/loop1");
	long off_hi = sw_swapoff("/dev/loop0");
	ut_case("swapoff", off_lo == 0 && off_hi == 0, "r=%ld,%ld errno=%d", off_lo, off_hi, errno);
	bad = check(m, 0, keep);
	ut_case("pattern-after-swapoff", bad == keep, "page=%lu of %lu", bad, keep);
	ut_case("tables-agree",
		sw_used("/dev/loop0") < 0 && sw_used("/dev/loop1") < 0 && sw_meminfo("SwapTotal:") == 0 &&
			sw_meminfo("SwapFree:") == 0,
		"total=%lu free=%lu", sw_meminfo("SwapTotal:"), sw_meminfo("SwapFree:"));
	ut_finish();
}
