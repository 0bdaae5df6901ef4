/* The memory texts of /proc as a user reads them: vmstat, zoneinfo,
 * buddyinfo, pagetypeinfo and vmallocinfo, their header lines and the
 * format of every line. */
#include "rt_memstat.h"

/* Shared by all the tests: each reads its whole text into buf and copies one line at a time into
   line, so both lose their content with the next test. */
static char buf[32768];
static char line[256];

static void vmstat(void)
{
	long n = ms_read_file("/proc/vmstat", buf, sizeof(buf));
	const char *p = buf;
	int lines = 0, bad = 0;
	char first[64] = "", last[64] = "";
	unsigned long pgfault = 0, free_pages = 0;
	while (ms_next_line(&p, line, sizeof(line))) {
		char *sp = strchr(line, ' ');
		unsigned long v;
		/* The value has to be a decimal number that runs to the very end of the line; anything
		   left behind it makes the line bad. */
		const char *end = sp ? ms_number(sp + 1, 10, &v) : 0;
		if (!sp || !end || *end) {
			bad++;
			continue;
		}
		*sp = 0;
		if (!lines)
			strcpy(first, line);
		/* Overwritten on each good line, so the last name is what remains after the loop. */
		strcpy(last, line);
		if (!strcmp(line, "pgfault"))
			pgfault = v;
		if (!strcmp(line, "nr_free_pages"))
			free_pages = v;
		lines++;
	}
	/* The count is exact: a counter added to or removed from vmstat needs this number changed too. */
	ut_case("vmstat-lines", n > 0 && lines == 67 && !bad, "n=%ld lines=%d bad=%d", n, lines, bad);
	ut_case("vmstat-order", !strcmp(first, "nr_free_pages") && !strcmp(last, "unevictable_pgs_mlockfreed"),
		"first=%s last=%s", first, last);
	ut_case("vmstat-values", free_pages > 0 && pgfault > 0, "free=%lu pgfault=%lu", free_pages, pgfault);
}

/* Every zone block has these lines, in this order. */
static const char *const zone_lines[] = {
	"  pages free     ", "        min      ", "        low      ", "        high     ", "        scanned  ",
	"        spanned  ", "        present  ", "    nr_free_pages ", "    nr_page_table_pages ",
	"    nr_shmem     ", "        protection: (", "  pagesets", "    cpu: 0", "              count: ",
	"              high:  ", "              batch: ", "  all_unreclaimable: ", "  prev_priority:     ",
	"  start_pfn:         ", "  inactive_ratio:    ",
};
#define NZONE_LINES (int)(sizeof(zone_lines) / sizeof(zone_lines[0]))

static void zoneinfo(void)
{
	long n = ms_read_file("/proc/zoneinfo", buf, sizeof(buf));
	const char *p = buf;
	/* next is the index of the zone line expected now. It starts at the end value so that the
	   first header is not taken for the end of an unfinished block. */
	int zones = 0, next = NZONE_LINES, bad = 0;
	char head[64] = "";
	while (ms_next_line(&p, line, sizeof(line))) {
		if (!strncmp(line, "Node 0, zone ", 13)) {
			/* A new header while lines are still due means that the block before it was
			   incomplete. */
			if (next != NZONE_LINES)
				bad++;
			if (!zones)
				strcpy(head, line);
			zones++;
			next = 0;
		} else if (next < NZONE_LINES && !strncmp(line, zone_lines[next], strlen(zone_lines[next]))) {
			/* Lines that do not match are passed over, so extra ones do no harm, but a missing or
			   misplaced one leaves next stuck. Without the "low" line, next stays at 2 until the
			   following header, and the block counts as bad. */
			next++;
		}
	}
	/* No header follows the last block, so its completeness is checked here. */
	if (next != NZONE_LINES)
		bad++;
	ut_case("zoneinfo", n > 0 && zones >= 1 && !bad && !strcmp(head, "Node 0, zone      DMA"),
		"n=%ld zones=%d bad=%d head='%s' stopped at %d", n, zones, bad, head, next);
}

static void buddyinfo(void)
{
	long n = ms_read_file("/proc/buddyinfo", buf, sizeof(buf));
	const char *p = buf;
	int lines = 0, bad = 0;
	while (ms_next_line(&p, line, sizeof(line))) {
		lines++;
		/* "Node 0, zone %8s " and 15 counts of "%6lu " */
		if (strncmp(line, "Node 0, zone ", 13) || strlen(line) != 13 + 9 + 15 * 7) {
			/* A good line has 13 + 9 + 105 = 127 characters. The fields are not looked at when the
			   length is wrong, since their fixed offsets would not hold. */
			bad++;
			continue;
		}
		for (int o = 0; o < 15; o++) {
			/* Count o starts at column 22 + 7 * o; the last one, o = 14, starts at 120 and its
			   closing space is at 126. */
			const char *f = line + 22 + o * 7;
			unsigned long v;
			/* The number must end exactly at the sixth column and be followed by a space, so a
			   count that is not aligned to the right is bad. */
			const char *e = ms_number(ms_skip_spaces(f), 10, &v);
			if (!e || e != f + 6 || *e != ' ')
				bad++;
		}
	}
	ut_case("buddyinfo", n > 0 && lines >= 1 && !bad, "n=%ld lines=%d bad=%d", n, lines, bad);
}

static void pagetypeinfo(void)
{
	long n = ms_read_file("/proc/pagetypeinfo", buf, sizeof(buf));
	const char *p = buf;
	/* The checks run in file order, and each ms_next_line replaces line, so the chain cannot be
	   reordered. The two values belong together: order 14 is 2^14 = 16384 pages per block. */
	int ok = n > 0 && ms_next_line(&p, line, sizeof(line)) && !strcmp(line, "Page block order: 14") &&
		 ms_next_line(&p, line, sizeof(line)) && !strcmp(line, "Pages per block:  16384") &&
		 ms_next_line(&p, line, sizeof(line)) && !line[0] && ms_next_line(&p, line, sizeof(line)) &&
		 !strncmp(line, "Free pages count per migrate type at order       0      1 ", 58);
	int types = 0, blocks = 0;
	while (ms_next_line(&p, line, sizeof(line))) {
		/* The prefix holds no "t" itself, so the letter has to come from the rest of the line. */
		if (!strncmp(line, "Node    0, zone ", 16) && strchr(line, 't'))
			types++;
		if (!strncmp(line, "Number of blocks type     Unmovable  Reclaimable      Movable      Reserve      Isolate ",
			     88))
			blocks = 1;
	}
	/* Five lines are expected for each zone, so the total must be a multiple of 5. */
	ut_case("pagetypeinfo", ok && types >= 5 && types % 5 == 0 && blocks, "n=%ld types=%d blocks=%d '%s'", n,
		types, blocks, line);
}

static void slabinfo(void)
{
	long n = ms_read_file("/proc/slabinfo", buf, sizeof(buf));
	const char *p = buf;
	int ok = n > 0 && ms_next_line(&p, line, sizeof(line)) && !strcmp(line, "slabinfo - version: 2.1") &&
		 ms_next_line(&p, line, sizeof(line)) &&
		 !strcmp(line, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
			       " : tunables <limit> <batchcount> <sharedfactor>"
			       " : slabdata <active_slabs> <num_slabs> <sharedavail>");
	int caches = 0, bad = 0, kmalloc64 = 0;
	while (ms_next_line(&p, line, sizeof(line))) {
		/* "%-17s" name, five counts, then the two fixed groups */
		unsigned long v[5], t[3], d[3];
		/* The distance from line to q is the length of the name. */
		const char *q = strchr(line, ' ');
		caches++;
		/* A name shorter than 17 characters is padded, and column 17 must then be the separating
		   space. Longer names push the columns to the right and skip this check. */
		if (!q || (q - line < 17 && line[17] != ' ')) {
			bad++;
			continue;
		}
		/* A failed number leaves q null. That ends this loop and sends the two groups below to
		   their else branches, so one check at the end catches every failure. */
		for (int i = 0; i < 5 && q; i++)
			q = ms_number(ms_skip_spaces(q), 10, &v[i]);
		/* The label is 12 characters long; the first round steps over it and later rounds go on
		   from the number before. */
		if (q && !strncmp(q, " : tunables ", 12))
			for (int i = 0; i < 3 && q; i++)
				q = ms_number(ms_skip_spaces(i ? q : q + 12), 10, &t[i]);
		else
			q = 0;
		if (q && !strncmp(q, " : slabdata ", 12))
			for (int i = 0; i < 3 && q; i++)
				q = ms_number(ms_skip_spaces(i ? q : q + 12), 10, &d[i]);
		else
			q = 0;
		/* The test of q comes first, so the arrays are not read when parsing stopped early. The
		   line must end here, active objects may not exceed all objects, the tunables and the last
		   column are 0, both slab counts agree, and objects and pages per slab are not 0. */
		if (!q || *q || v[0] > v[1] || t[0] || t[1] || t[2] || d[0] != d[1] || d[2] || !v[3] || !v[4]) {
			printf("bad slabinfo line: %s\n", line);
			bad++;
		}
		/* Booted with slub_debug, the slots carry red zones and tracking. */
		if (!strncmp(line, "kmalloc-64 ", 11))
			kmalloc64 = getenv("MEMSTAT_SLUB_DEBUG") ? v[2] > 64 : v[2] == 64;
	}
	ut_case("slabinfo", ok && caches > 5 && !bad && kmalloc64, "n=%ld caches=%d bad=%d kmalloc-64=%d", n, caches,
		bad, kmalloc64);
}

static void vmallocinfo(void)
{
	long n = ms_read_file("/proc/vmallocinfo", buf, sizeof(buf));
	const char *p = buf;
	int lines = 0, bad = 0;
	/* The end of the last good area; the areas must come in rising order without overlap. */
	unsigned long prev_end = 0;
	while (ms_next_line(&p, line, sizeof(line))) {
		unsigned long s, e, size;
		const char *q = line;
		lines++;
		/* Parses "0x<start>-0x<end> <size>" step by step, and a failed step stops the chain before
		   an unset value is used. The end is exclusive: an area from 0xd1000000 to 0xd1002000 must
		   give the size 8192, a multiple of 4096. */
		if (strncmp(q, "0x", 2) || !(q = ms_number(q + 2, 16, &s)) || strncmp(q, "-0x", 3) ||
		    !(q = ms_number(q + 3, 16, &e)) || *q != ' ' || !(q = ms_number(ms_skip_spaces(q), 10, &size)) ||
		    e <= s || size != e - s || size % 4096 || s < prev_end) {
			printf("bad vmallocinfo line: %s\n", line);
			bad++;
			continue;
		}
		prev_end = e;
	}
	write(1, buf, strlen(buf)); /* whole: longer than one formatted line */
	ut_case("vmallocinfo", n > 0 && lines >= 1 && !bad, "n=%ld lines=%d bad=%d", n, lines, bad);
}

int main(void)
{
	ut_begin("memstat_test");
	/* Comes first because all the texts below are read from /proc. */
	ut_case("mount-proc", ms_mount_proc() == 0, "errno=%d", errno);
	vmstat();
	zoneinfo();
	buddyinfo();
	pagetypeinfo();
	slabinfo();
	vmallocinfo();
	/* The result is ignored, as the directory may exist already; the mount shows whether it is
	   usable. */
	SC2(SYS_mkdir, "/sys", 0555);
	int ok = SC6(SYS_mount, "sysfs", "/sys", "sysfs", 0, 0, 0) == 0;
	int fd = ok ? open("/sys/kernel/mm", O_RDONLY, 0) : -1;
	ut_case("sys-kernel-mm", fd >= 0, "mount=%d errno=%d", ok, errno);
	if (fd >= 0)
		close(fd);
	ut_finish();
}
