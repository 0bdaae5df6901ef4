/* Swap areas switched on and off through loop devices (/vol images made by
 * the host's mkswap, "volume:" lines of tests/guest/swapon.test): their
 * lines in /proc/swaps and the totals of /proc/meminfo, automatic and
 * given priorities, the refusals of a second use, of images that are no
 * swap area and of a directory, each leaving no trace. */
#include "vol.h"
#include "rt_swap.h"

static char buf[4096];

/* The /proc/swaps line of path: its size and priority; 0 or -1. */
static int swaps_line(const char *path, unsigned long *kb, long *prio)
{
	if (ks_read_file("/proc/swaps", buf, sizeof(buf)) <= 0)
		return -1;
	const char *l = ks_strstr(buf, path);
	if (!l)
		return -1;
	l += strlen(path);
	while (*l == ' ')
		l++;
	if (strncmp(l, "partition\t", 10))
		return -1;
	l += 10;
	const char *end;
	*kb = (unsigned long)sw_number(l, &end);
	if (*end != '\t')
		return -1;
	sw_number(end + 1, &end);
	if (*end != '\t')
		return -1;
	*prio = sw_number(end + 1, &end);
	return *end == '\n' ? 0 : -1;
}

int main(void)
{
	ut_begin("swapon_test");
	ut_case("prepare",
		vol_prepare() == 0 && vol_attach(0, "/vol/swap-a.img") == 0 && vol_attach(1, "/vol/swap-b.img") == 0 &&
			vol_attach(2, "/vol/noswap.img") == 0 && vol_attach(3, "/vol/short.img") == 0,
		"errno=%d", errno);
	ut_case("empty", sw_lines() == 0 && sw_meminfo("SwapTotal:") == 0, "lines=%d", sw_lines());

	unsigned long kb_a = 0, kb_b = 0;
	long prio_a = 0, prio_b = 0;
	long r1 = sw_swapon("/dev/loop0", 0), r2 = sw_swapon("/dev/loop1", 0);
	int la = swaps_line("/dev/loop0", &kb_a, &prio_a), lb = swaps_line("/dev/loop1", &kb_b, &prio_b);
	/* 4 MB and 2 MB images: the pages after the header, up to mkswap's
	 * last page. */
	ut_case("on-auto", r1 == 0 && r2 == 0 && !la && !lb && prio_a == -1 && prio_b == -2 && kb_a == 4088 && kb_b == 2040,
		"r=%ld,%ld kb=%lu,%lu prio=%ld,%ld", r1, r2, kb_a, kb_b, prio_a, prio_b);
	unsigned long total = sw_meminfo("SwapTotal:"), free = sw_meminfo("SwapFree:");
	ut_case("meminfo", total == kb_a + kb_b && free == total, "total=%lu free=%lu", total, free);

	long busy = sw_swapon("/dev/loop0", 0);
	ut_case("again-busy", busy == -1 && errno == EBUSY && sw_lines() == 2, "r=%ld errno=%d", busy, errno);
	long bad = sw_swapon("/dev/loop2", 0);
	ut_case("no-signature", bad == -1 && errno == EINVAL && sw_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sw_swapon("/dev/loop3", 0);
	ut_case("header-past-device", bad == -1 && errno == EINVAL && sw_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sw_swapon("/tmp", 0);
	/* A directory does not open for writing. */
	ut_case("directory", bad == -1 && errno == EISDIR && sw_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sw_swapoff("/dev/loop2");
	ut_case("off-not-swap", bad == -1 && errno == EINVAL, "r=%ld errno=%d", bad, errno);

	long off = sw_swapoff("/dev/loop0");
	int gone = swaps_line("/dev/loop0", &kb_a, &prio_a);
	lb = swaps_line("/dev/loop1", &kb_b, &prio_b);
	ut_case("off-renumbers", off == 0 && gone && !lb && prio_b == -1 && sw_meminfo("SwapTotal:") == kb_b,
		"r=%ld gone=%d prio=%ld total=%lu", off, gone, prio_b, sw_meminfo("SwapTotal:"));

	long on = sw_swapon("/dev/loop0", SWAP_FLAG_PREFER | 7);
	la = swaps_line("/dev/loop0", &kb_a, &prio_a);
	ut_case("on-prio", on == 0 && !la && prio_a == 7, "r=%ld prio=%ld", on, prio_a);
	long r3 = sw_swapoff("/dev/loop0"), r4 = sw_swapoff("/dev/loop1");
	ut_case("all-off", r3 == 0 && r4 == 0 && sw_lines() == 0 && sw_meminfo("SwapTotal:") == 0, "r=%ld,%ld", r3, r4);
	ut_finish();
}
