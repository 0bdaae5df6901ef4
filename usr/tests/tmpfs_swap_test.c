/* tmpfs pages through swap (tests/guest/tmpfs_swap.test: mem= limits the
 * RAM, one mkswap image through a loop device): a tmpfs file, a shared
 * anonymous mapping and a System V segment, together larger than the free
 * RAM, keep every page's pattern while they go out to swap and come back;
 * statfs counts the file's pages wherever they are; truncation and unmapping
 * give their swap back; and swapoff under the load that is left brings every
 * page back, with /proc/swaps and /proc/meminfo agreeing. */
#include "vol.h"
#include "rt_swap.h"
#include "rt_ipc.h"
#include "rt_tmpfs.h"
#include <orvane/abi/ipc.h>

#define PAGE 4096ul
#define SEG_PAGES 2048ul

static uint32_t page_buf[PAGE / 4];

/* Each object (tag) and page has its own words, so a page swapped for
 * another is caught as surely as a lost one. */
static uint32_t word_of(unsigned tag, unsigned long page, unsigned i)
{
	return (uint32_t)(page * 2654435761u) ^ (i * 40503u) ^ (tag << 24) ^ 0x00a50000u;
}

static void fill(uint32_t *m, unsigned tag, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++)
		for (unsigned i = 0; i < PAGE / 4; i += 64)
			m[p * (PAGE / 4) + i] = word_of(tag, p, i);
}

/* The first page whose pattern is wrong, or pages. */
static unsigned long check(const uint32_t *m, unsigned tag, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++)
		for (unsigned i = 0; i < PAGE / 4; i += 64)
			if (m[p * (PAGE / 4) + i] != word_of(tag, p, i))
				return p;
	return pages;
}

/* The file written page by page through write(): 0 or -1. */
static int file_fill(int fd, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++) {
		for (unsigned i = 0; i < PAGE / 4; i++)
			page_buf[i] = (i % 64) ? 0 : word_of(1, p, i);
		if (write(fd, page_buf, PAGE) != (long)PAGE)
			return -1;
	}
	return 0;
}

/* The first page of the file read back wrong, or pages. */
static unsigned long file_check(int fd, unsigned long pages)
{
	if (lseek(fd, 0, 0) != 0)
		return 0;
	for (unsigned long p = 0; p < pages; p++) {
		if (read(fd, page_buf, PAGE) != (long)PAGE)
			return p;
		for (unsigned i = 0; i < PAGE / 4; i++)
			if (page_buf[i] != ((i % 64) ? 0 : word_of(1, p, i)))
				return p;
	}
	return pages;
}

/* The two files are read one after the other while reclaim may still be
 * taking or giving slots: a reading counts only when SwapFree is the same
 * on both sides of /proc/swaps. */
static int tables_agree(void)
{
	for (int tries = 0; tries < 50; tries++) {
		unsigned long total = sw_meminfo("SwapTotal:"), free = sw_meminfo("SwapFree:");
		long used = sw_used("/dev/loop0");
		if (sw_meminfo("SwapFree:") != free)
			continue;
		return used >= 0 && total >= free && (unsigned long)used == total - free;
	}
	return 0;
}

int main(void)
{
	ut_begin("tmpfs_swap_test");
	ut_case("prepare",
		vol_prepare() == 0 && vol_attach(0, "/vol/swap.img") == 0 &&
			rt_mount("tmpfs", "/mnt", "tmpfs", 0, "size=400m") == 0,
		"errno=%d", errno);
	long on = sw_swapon("/dev/loop0", SWAP_FLAG_PREFER | 3);
	ut_case("swapon", on == 0, "r=%ld errno=%d", on, errno);
	unsigned long free_kb = sw_meminfo("MemFree:"), swap_kb = sw_meminfo("SwapTotal:");
	/* 20 MB more than the free RAM, half in the file, the rest shared
	 * memory of both kinds. */
	unsigned long load = (free_kb + 20 * 1024) / 4;
	unsigned long file_pages = load / 2, anon_pages = load - file_pages - SEG_PAGES;

	int seg = rt_shmget(IPC_PRIVATE, SEG_PAGES * PAGE, IPC_CREAT | 0600);
	uint32_t *s = seg >= 0 ? rt_shmat(seg, 0, 0) : (void *)-1;
	uint32_t *a = mmap(0, anon_pages * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	int fd = open("/mnt/big", O_RDWR | O_CREAT, 0600);
	ut_case("objects", seg >= 0 && s != (void *)-1 && a != MAP_FAILED && fd >= 0,
		"seg=%d fd=%d errno=%d free=%lukB swap=%lukB", seg, fd, errno, free_kb, swap_kb);
	if (seg < 0 || s == (void *)-1 || a == MAP_FAILED || fd < 0)
		ut_finish();
	fill(s, 3, SEG_PAGES);
	fill(a, 2, anon_pages);
	ut_case("file-write", file_fill(fd, file_pages) == 0, "errno=%d", errno);

	/* Nothing but tmpfs memory is large here: what is in swap is its. */
	unsigned long used = swap_kb - sw_meminfo("SwapFree:");
	ut_case("swapped-out", used >= 8 * 1024, "used=%lukB of %lukB", used, swap_kb);
	struct user_statfs st;
	int sr = rt_statfs("/mnt", &st);
	unsigned long taken = sr == 0 ? st.blocks - st.bfree : 0;
	ut_case("statfs-counts-swapped", sr == 0 && taken >= file_pages && taken <= file_pages + file_pages / 1024 + 2,
		"blocks=%lu free=%lu file=%lu", (unsigned long)st.blocks, (unsigned long)st.bfree, file_pages);

	unsigned long bad = file_check(fd, file_pages);
	ut_case("file-pattern", bad == file_pages, "page=%lu of %lu", bad, file_pages);
	bad = check(a, 2, anon_pages);
	ut_case("shared-anon-pattern", bad == anon_pages, "page=%lu of %lu", bad, anon_pages);
	bad = check(s, 3, SEG_PAGES);
	ut_case("segment-pattern", bad == SEG_PAGES, "page=%lu of %lu", bad, SEG_PAGES);
	ut_case("tables-agree-loaded", tables_agree(), "total=%lu free=%lu used=%ld", sw_meminfo("SwapTotal:"),
		sw_meminfo("SwapFree:"), sw_used("/dev/loop0"));

	/* Truncation and the last unmap give the entries of what went back. */
	unsigned long keep = free_kb / 4 / 4;
	unsigned long before = sw_meminfo("SwapFree:");
	int tr = ftruncate(fd, (long)(keep * PAGE));
	munmap(a, anon_pages * PAGE);
	unsigned long after = sw_meminfo("SwapFree:");
	ut_case("truncate-frees-swap", tr == 0 && after > before, "free %lu -> %lukB", before, after);

	/* Swap-off with tmpfs pages still out. */
	unsigned long out_kb = swap_kb - sw_meminfo("SwapFree:");
	long off = sw_swapoff("/dev/loop0");
	ut_case("swapoff", off == 0 && out_kb > 0, "r=%ld errno=%d out=%lukB", off, errno, out_kb);
	ut_case("tables-agree", sw_used("/dev/loop0") < 0 && sw_meminfo("SwapTotal:") == 0 && sw_meminfo("SwapFree:") == 0,
		"total=%lu free=%lu", sw_meminfo("SwapTotal:"), sw_meminfo("SwapFree:"));
	/* Every page of both is in memory again. */
	unsigned long shmem_kb = sw_meminfo("Shmem:");
	ut_case("shmem-back", shmem_kb != ~0ul && shmem_kb >= (keep + SEG_PAGES) * 4, "Shmem=%lukB want>=%lukB", shmem_kb,
		(keep + SEG_PAGES) * 4);
	bad = file_check(fd, keep);
	ut_case("file-pattern-after-swapoff", bad == keep, "page=%lu of %lu", bad, keep);
	bad = check(s, 3, SEG_PAGES);
	ut_case("segment-pattern-after-swapoff", bad == SEG_PAGES, "page=%lu of %lu", bad, SEG_PAGES);
	rt_shmdt(s);
	rt_shmctl(seg, IPC_RMID, 0);
	close(fd);
	ut_finish();
}
