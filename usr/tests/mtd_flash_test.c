/* The board's flash on the emulated CFI chip: /proc/mtd lists the six
 * partitions of the 16 MB chip in table order, each with the chip's
 * erase size. */
#include "rt_ksysfs.h"

static const struct {
	const char *name;
	unsigned long size;
} parts[] = {
	{"Crashdump", 0xa00000},     {"Tally Data", 0x200000}, {"NVRAM Backup", 0x20000},
	{"Upgrade Boot Rom", 0x1e0000}, {"NVRAM", 0x20000},       {"Running Boot Rom", 0x1e0000},
};

static const char *find(const char *s, const char *w)
{
	size_t n = strlen(w);
	for (; *s; s++)
		if (!strncmp(s, w, n))
			return s;
	return 0;
}

int main(void)
{
	char buf[4096], want[96], name[8];
	ut_begin("mtd_flash_test");
	ks_mkdir("/proc", 0555);
	ut_case("mount_proc", ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	long n = ks_read_file("/proc/mtd", buf, sizeof(buf) - 1);
	ut_case("proc_mtd", n > 0, "n=%ld errno=%d", n, errno);
	buf[n > 0 ? n : 0] = 0;
	/* One erase size for every partition: the chip's uniform blocks. */
	const char *line = find(buf, "mtd0: ");
	char erasesize[9] = "";
	if (line && strlen(line) >= 23)
		memcpy(erasesize, line + 15, 8);
	const char *at = buf;
	for (unsigned i = 0; i < sizeof(parts) / sizeof(parts[0]); i++) {
		snprintf(want, sizeof(want), "mtd%u: %08lx %s \"%s\"\n", i, parts[i].size, erasesize, parts[i].name);
		const char *hit = find(at, want);
		snprintf(name, sizeof(name), "mtd%u", i);
		ut_case(name, hit != 0, "no '%s' in order in '%s'", want, buf);
		if (hit)
			at = hit + strlen(want);
	}
	ut_case("only_six", !find(buf, "mtd6:"), "got '%s'", buf);
	ut_finish();
}
