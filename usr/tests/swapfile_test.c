/* Swap files on ext2 volumes (tests/guest/swapfile.test: mkswap images
 * copied into a 4096-byte and a 1024-byte block file system by mke2fs,
 * mounted from loop devices): /proc/swaps shows each as a file of the size
 * its block map allows, memory pressure writes pages into both files and
 * they come back with their pattern, swapoff brings them back, a second
 * use, a directory, a file shorter than its header and one with a hole are
 * refused without a trace, and the volumes unmount and go back to the host
 * for e2fsck. */
#include "vol.h"
#include "rt_swap.h"
#include <orvane/abi/ioctl.h>

#define PAGE 4096ul
/* Written last into each page, so a page in swap holding it is whole. */
#define PAGE_MAGIC 0x53574150u

static char buf[4096];

/* path's /proc/swaps line, padded to 40 and typed "file": size, used and
 * priority; 0 or -1. */
static int swaps_file(const char *path, unsigned long *kb, unsigned long *used, long *prio)
{
	char want[96];
	int len = (int)strlen(path), pad = len < 40 ? 40 - len : 1;
	snprintf(want, sizeof(want), "\n%s", path);
	memset(want + 1 + len, ' ', (size_t)pad);
	strcpy(want + 1 + len + pad, "file\t\t");
	if (ks_read_file("/proc/swaps", buf, sizeof(buf)) <= 0)
		return -1;
	const char *l = ks_strstr(buf, want);
	if (!l)
		return -1;
	const char *end;
	*kb = (unsigned long)sw_number(l + strlen(want), &end);
	if (*end != '\t')
		return -1;
	*used = (unsigned long)sw_number(end + 1, &end);
	if (*end != '\t')
		return -1;
	*prio = sw_number(end + 1, &end);
	return *end == '\n' ? 0 : -1;
}

static uint32_t swab(uint32_t v) { return v >> 24 | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | v << 24; }

/* The kilobytes of swap the file at path offers, from its block map: the
 * pages whose blocks start on a page boundary of the disk and follow each
 * other, up to the header's last page, less the header; -1 on an error or
 * a hole. */
static long usable_kb(const char *path)
{
	int fd = open(path, O_RDONLY, 0);
	struct user_stat64 st;
	if (fd < 0 || SC2(SYS_fstat64, fd, &st) || read(fd, buf, 4096) != 4096) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	uint32_t version, last;
	memcpy(&version, buf + 1024, 4);
	memcpy(&last, buf + 1028, 4);
	if (version != 1)
		last = swab(last);
	/* The files are small: 32-bit division. */
	long per = (long)(PAGE / st.blksize), blocks = (long)((unsigned long)st.size / st.blksize), mapped = 0;
	for (long b = 0; b + per <= blocks && mapped < (long)last;) {
		int first = (int)b;
		if (rt_ioctl(fd, FIBMAP, &first) || !first) {
			close(fd);
			return -1;
		}
		long i = 1;
		for (; first % per == 0 && i < per; i++) {
			int next = (int)(b + i);
			if (rt_ioctl(fd, FIBMAP, &next) || next != first + i)
				break;
		}
		if (first % per || i < per) {
			b++;
			continue;
		}
		mapped++;
		b += per;
	}
	close(fd);
	return (mapped - 1) * 4;
}

static uint32_t word_of(unsigned long page, unsigned k) { return (uint32_t)(page * 2654435761u) ^ (k * 40503u) ^ 0x5a5a0000u; }

/* One word in each kilobyte of the page: a swap file of 1024-byte blocks
 * must carry all four. */
static const unsigned spots[] = {1, 257, 513, 769, 1023};
#define NSPOTS (sizeof(spots) / sizeof(spots[0]))

static void fill(uint32_t *m, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++) {
		uint32_t *w = m + p * (PAGE / 4);
		w[spots[0]] = (uint32_t)p;
		for (unsigned k = 1; k < NSPOTS; k++)
			w[spots[k]] = word_of(p, k);
		w[0] = PAGE_MAGIC;
	}
}

static int page_holds(const uint32_t *w, unsigned long p)
{
	if (w[0] != PAGE_MAGIC || w[spots[0]] != (uint32_t)p)
		return 0;
	for (unsigned k = 1; k < NSPOTS; k++)
		if (w[spots[k]] != word_of(p, k))
			return 0;
	return 1;
}

/* The first page whose pattern is wrong, or pages. */
static unsigned long check(const uint32_t *m, unsigned long pages)
{
	for (unsigned long p = 0; p < pages; p++)
		if (!page_holds(m + p * (PAGE / 4), p))
			return p;
	return pages;
}

/* Pages of the pattern found in the file at path, on any kilobyte (a
 * 1024-byte block file's slots need not start on a page of the file), in
 * *found; those starting with the magic but not whole in *broken. 0 or -1.
 * Read in overlapping chunks: after swapoff there is little RAM to spare. */
static int pages_in_file(const char *path, unsigned long pages, unsigned long *found, unsigned long *broken)
{
	const long step = VOL_CHUNK - 3072;
	*found = *broken = 0;
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = 0;
	for (long base = 0; lseek(fd, base, SEEK_SET) == base && (n = read(fd, vol_buf, VOL_CHUNK)) > 0; base += step) {
		for (long o = 0; o < step && o + (long)PAGE <= n; o += 1024) {
			const uint32_t *w = (const uint32_t *)(vol_buf + o);
			if (w[0] != PAGE_MAGIC)
				continue;
			if (w[spots[0]] < pages && page_holds(w, w[spots[0]]))
				++*found;
			else
				++*broken;
		}
		if (n < VOL_CHUNK)
			break;
	}
	close(fd);
	return n < 0 ? -1 : 0;
}

#define FILE_A "/mnt/a/swapfile"
#define FILE_B "/mnt/b/swapfile"

/* The refusals on one volume: a second swapon of its active file, a
 * directory, and a file with a hole (EINVAL, no line left), which swaps
 * once the hole is written; the volume cannot go while its file swaps. */
static void refusals(const char *tag, const char *mnt, const char *active, long hole_at)
{
	char path[64], name[48];
	int lines = sw_lines();
	unsigned long total = sw_meminfo("SwapTotal:");
	long r = sw_swapon(active, 0);
	int e = errno;
	snprintf(name, sizeof(name), "%s-again-busy", tag);
	ut_case(name, r == -1 && e == EBUSY && sw_lines() == lines, "r=%ld errno=%d", r, e);

	/* The file swapping is marked: its blocks cannot be taken from it. */
	long un = unlink(active);
	int ue = errno;
	long cut = SC2(SYS_truncate, active, 4096);
	int ce = errno;
	snprintf(name, sizeof(name), "%s-kept", tag);
	ut_case(name, un == -1 && ue == EPERM && cut == -1 && ce == ETXTBSY, "unlink=%ld errno=%d truncate=%ld errno=%d", un, ue,
		cut, ce);

	snprintf(path, sizeof(path), "%s/dir", mnt);
	r = sw_swapon(path, 0);
	e = errno;
	/* A directory does not open for writing. */
	snprintf(name, sizeof(name), "%s-directory", tag);
	ut_case(name, r == -1 && e == EISDIR && sw_lines() == lines, "r=%ld errno=%d", r, e);

	/* The first 64 KB of the area: its header names pages past the end. */
	snprintf(path, sizeof(path), "%s/short", mnt);
	r = sw_swapon(path, 0);
	e = errno;
	snprintf(name, sizeof(name), "%s-short", tag);
	ut_case(name, r == -1 && e == EINVAL && sw_lines() == lines, "r=%ld errno=%d", r, e);

	snprintf(path, sizeof(path), "%s/holed", mnt);
	r = sw_swapon(path, 0);
	e = errno;
	snprintf(name, sizeof(name), "%s-hole", tag);
	ut_case(name, r == -1 && e == EINVAL && sw_lines() == lines && sw_meminfo("SwapTotal:") == total,
		"r=%ld errno=%d lines=%d", r, e, sw_lines());

	/* Nothing of the refused attempt stays: the file takes a write into
	 * its hole and then swaps, and goes off again. */
	int fd = open(path, O_RDWR, 0);
	memset(buf, 0x5a, sizeof(buf));
	int wrote = fd >= 0 && lseek(fd, hole_at, SEEK_SET) == hole_at && write(fd, buf, 1024) == 1024;
	if (fd >= 0)
		wrote = !close(fd) && wrote;
	long on = wrote ? sw_swapon(path, 0) : -1;
	unsigned long kb = 0, used = 0;
	long prio = 0;
	int line = swaps_file(path, &kb, &used, &prio);
	long off = on == 0 ? sw_swapoff(path) : -1;
	/* Off again, the file is an ordinary one. */
	cut = off == 0 ? SC2(SYS_truncate, path, 4096) : -1;
	snprintf(name, sizeof(name), "%s-hole-filled", tag);
	ut_case(name, wrote && on == 0 && !line && kb > 0 && off == 0 && cut == 0 && sw_lines() == lines,
		"wrote=%d on=%ld kb=%lu off=%ld truncate=%ld errno=%d", wrote, on, kb, off, cut, errno);

	r = rt_umount(mnt);
	e = errno;
	snprintf(name, sizeof(name), "%s-umount-busy", tag);
	ut_case(name, r == -1 && e == EBUSY, "r=%ld errno=%d", r, e);
}

int main(void)
{
	ut_begin("swapfile_test");
	int prep = vol_prepare() == 0 && vol_attach(0, "/vol/fs4k.img") == 0 && vol_attach(1, "/vol/fs1k.img") == 0;
	ks_mkdir("/mnt/a", 0755);
	ks_mkdir("/mnt/b", 0755);
	prep = prep && rt_mount("/dev/loop0", "/mnt/a", "ext2", 0, 0) == 0 && rt_mount("/dev/loop1", "/mnt/b", "ext2", 0, 0) == 0;
	ut_case("prepare", prep, "errno=%d", errno);
	if (!prep)
		ut_finish();

	long want_a = usable_kb(FILE_A), want_b = usable_kb(FILE_B);
	long ra = sw_swapon(FILE_A, SWAP_FLAG_PREFER | 5);
	long rb = sw_swapon(FILE_B, SWAP_FLAG_PREFER | 10);
	unsigned long kb_a = 0, kb_b = 0, used_a = 0, used_b = 0;
	long prio_a = 0, prio_b = 0;
	int la = swaps_file(FILE_A, &kb_a, &used_a, &prio_a), lb = swaps_file(FILE_B, &kb_b, &used_b, &prio_b);
	/* 6 MB images: every page after the header on 4096-byte blocks; on
	 * 1024-byte blocks only the pages the block map lines up on disk. */
	ut_case("on-4k", ra == 0 && !la && prio_a == 5 && want_a == 6136 && (long)kb_a == want_a && used_a == 0,
		"r=%ld kb=%lu want=%ld prio=%ld", ra, kb_a, want_a, prio_a);
	ut_case("on-1k", rb == 0 && !lb && prio_b == 10 && want_b > 0 && (long)kb_b == want_b && used_b == 0,
		"r=%ld kb=%lu want=%ld prio=%ld", rb, kb_b, want_b, prio_b);
	ut_case("meminfo", sw_meminfo("SwapTotal:") == kb_a + kb_b && sw_meminfo("SwapFree:") == kb_a + kb_b, "total=%lu free=%lu",
		sw_meminfo("SwapTotal:"), sw_meminfo("SwapFree:"));

	refusals("4k", "/mnt/a", FILE_A, 100 * 4096);
	refusals("1k", "/mnt/b", FILE_B, 100 * 1024);

	/* Anonymous memory beyond the free RAM by half the swap: the 1k file
	 * (priority 10) fills and the 4k file takes what the watermarks and
	 * the kernel's own pages keep out of RAM. Not all of MemFree is
	 * there for this program, so more would leave too little swap. */
	unsigned long free_kb = sw_meminfo("MemFree:"), swap_kb = sw_meminfo("SwapTotal:");
	unsigned long pages = (free_kb + swap_kb / 2) / 4;
	uint32_t *m = mmap(0, pages * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ut_case("map", m != MAP_FAILED, "pages=%lu free=%lukB swap=%lukB", pages, free_kb, swap_kb);
	if (m == MAP_FAILED)
		ut_finish();
	fill(m, pages);
	swaps_file(FILE_A, &kb_a, &used_a, &prio_a);
	swaps_file(FILE_B, &kb_b, &used_b, &prio_b);
	ut_case("swapped-out", used_a > 0 && used_b > 0, "used=%lu,%lukB", used_a, used_b);
	unsigned long bad = check(m, pages);
	ut_case("pattern", bad == pages, "page=%lu of %lu", bad, pages);

	/* Keep what fits in RAM, then take the files away. */
	unsigned long keep = free_kb / 4 / 2;
	munmap((char *)m + keep * PAGE, (pages - keep) * PAGE);
	long off_b = sw_swapoff(FILE_B);
	long off_a = sw_swapoff(FILE_A);
	ut_case("swapoff", off_a == 0 && off_b == 0 && sw_lines() == 0 && sw_meminfo("SwapTotal:") == 0, "r=%ld,%ld errno=%d",
		off_a, off_b, errno);
	bad = check(m, keep);
	ut_case("pattern-after-swapoff", bad == keep, "page=%lu of %lu", bad, keep);
	munmap(m, keep * PAGE);

	/* What went out is in the files themselves, whole pages. */
	unsigned long found_a, broken_a, found_b, broken_b;
	int fa = pages_in_file(FILE_A, pages, &found_a, &broken_a);
	int fb = pages_in_file(FILE_B, pages, &found_b, &broken_b);
	ut_case("pages-in-files", !fa && !fb && found_a > 0 && found_b > 0 && !broken_a && !broken_b,
		"found=%lu,%lu broken=%lu,%lu", found_a, found_b, broken_a, broken_b);

	int ua = rt_umount("/mnt/a"), ub = rt_umount("/mnt/b");
	ut_case("umount", ua == 0 && ub == 0, "r=%d,%d errno=%d", ua, ub, errno);
	vol_detach(0);
	vol_detach(1);
	vol_send("fs4k", "/vol/fs4k.img");
	vol_send("fs1k", "/vol/fs1k.img");
	ut_finish();
}
