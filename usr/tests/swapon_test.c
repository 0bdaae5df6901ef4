/* Swap areas switched on and off through loop devices (/vol images made by
 * the host's mkswap, "volume:" lines of tests/guest/swapon.test): their
 * lines in /proc/swaps and the totals of /proc/meminfo, automatic and
 * given priorities, the refusals of a second use, of images that are no
 * swap area and of a directory, each leaving no trace. */
#include "vol.h"

#define SWAP_FLAG_PREFER 0x8000

static char buf[4096];

/* A decimal number, with an optional minus sign; *end after it. */
static long number(const char *s, const char **end)
{
	int neg = *s == '-';
	s += neg;
	long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	*end = s;
	return neg ? -v : v;
}

static long sys_swapon(const char *path, int flags) { return SC2(SYS_swapon, path, flags); }
static long sys_swapoff(const char *path) { return SC1(SYS_swapoff, path); }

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
	*kb = (unsigned long)number(l, &end);
	if (*end != '\t')
		return -1;
	number(end + 1, &end);
	if (*end != '\t')
		return -1;
	*prio = number(end + 1, &end);
	return *end == '\n' ? 0 : -1;
}

static int swaps_lines(void)
{
	if (ks_read_file("/proc/swaps", buf, sizeof(buf)) <= 0)
		return -1;
	if (strncmp(buf, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n", 37))
		return -1;
	int n = 0;
	for (const char *p = buf; *p; p++)
		n += *p == '\n';
	return n - 1;
}

static unsigned long meminfo(const char *key)
{
	if (ks_read_file("/proc/meminfo", buf, sizeof(buf)) <= 0)
		return ~0ul;
	const char *l = ks_strstr(buf, key);
	if (!l)
		return ~0ul;
	l += strlen(key);
	while (*l == ' ')
		l++;
	const char *end;
	return (unsigned long)number(l, &end);
}

int main(void)
{
	ut_begin("swapon_test");
	ut_case("prepare",
		vol_prepare() == 0 && vol_attach(0, "/vol/swap-a.img") == 0 && vol_attach(1, "/vol/swap-b.img") == 0 &&
			vol_attach(2, "/vol/noswap.img") == 0 && vol_attach(3, "/vol/short.img") == 0,
		"errno=%d", errno);
	ut_case("empty", swaps_lines() == 0 && meminfo("SwapTotal:") == 0, "lines=%d", swaps_lines());

	unsigned long kb_a = 0, kb_b = 0;
	long prio_a = 0, prio_b = 0;
	long r1 = sys_swapon("/dev/loop0", 0), r2 = sys_swapon("/dev/loop1", 0);
	int la = swaps_line("/dev/loop0", &kb_a, &prio_a), lb = swaps_line("/dev/loop1", &kb_b, &prio_b);
	/* 4 MB and 2 MB images: the pages after the header, up to mkswap's
	 * last page. */
	ut_case("on-auto", r1 == 0 && r2 == 0 && !la && !lb && prio_a == -1 && prio_b == -2 && kb_a == 4088 && kb_b == 2040,
		"r=%ld,%ld kb=%lu,%lu prio=%ld,%ld", r1, r2, kb_a, kb_b, prio_a, prio_b);
	unsigned long total = meminfo("SwapTotal:"), free = meminfo("SwapFree:");
	ut_case("meminfo", total == kb_a + kb_b && free == total, "total=%lu free=%lu", total, free);

	long busy = sys_swapon("/dev/loop0", 0);
	ut_case("again-busy", busy == -1 && errno == EBUSY && swaps_lines() == 2, "r=%ld errno=%d", busy, errno);
	long bad = sys_swapon("/dev/loop2", 0);
	ut_case("no-signature", bad == -1 && errno == EINVAL && swaps_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sys_swapon("/dev/loop3", 0);
	ut_case("header-past-device", bad == -1 && errno == EINVAL && swaps_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sys_swapon("/tmp", 0);
	/* A directory does not open for writing. */
	ut_case("directory", bad == -1 && errno == EISDIR && swaps_lines() == 2, "r=%ld errno=%d", bad, errno);
	bad = sys_swapoff("/dev/loop2");
	ut_case("off-not-swap", bad == -1 && errno == EINVAL, "r=%ld errno=%d", bad, errno);

	long off = sys_swapoff("/dev/loop0");
	int gone = swaps_line("/dev/loop0", &kb_a, &prio_a);
	lb = swaps_line("/dev/loop1", &kb_b, &prio_b);
	ut_case("off-renumbers", off == 0 && gone && !lb && prio_b == -1 && meminfo("SwapTotal:") == kb_b,
		"r=%ld gone=%d prio=%ld total=%lu", off, gone, prio_b, meminfo("SwapTotal:"));

	long on = sys_swapon("/dev/loop0", SWAP_FLAG_PREFER | 7);
	la = swaps_line("/dev/loop0", &kb_a, &prio_a);
	ut_case("on-prio", on == 0 && !la && prio_a == 7, "r=%ld prio=%ld", on, prio_a);
	long r3 = sys_swapoff("/dev/loop0"), r4 = sys_swapoff("/dev/loop1");
	ut_case("all-off", r3 == 0 && r4 == 0 && swaps_lines() == 0 && meminfo("SwapTotal:") == 0, "r=%ld,%ld", r3, r4);
	ut_finish();
}
