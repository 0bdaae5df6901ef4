/* A log buffer grown by "log_buf_len=" at boot lives in memory the page
 * allocator must never hand out: with most of the free memory taken and
 * filled by this program, the log still reads as the kernel wrote it, and
 * the kernel's new lines land in the log, not in this program's pages. */
#include "rt.h"
#include "rt_chardev.h"
#include <orvane/abi/syslog.h>

#define FILL 0xa5u

static int mount_(const char *src, const char *dir, const char *type) { return (int)SC4(SYS_mount, src, dir, type, 0); }
static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int klog(int type, void *buf, int len) { return (int)SC3(SYS_syslog, type, buf, len); }

static const char *find(const char *s, const char *needle)
{
	size_t k = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, k))
			return s;
	return NULL;
}

static char log_text[(1 << 20) + 16];
static char info[4096];

/* kB free as /proc/meminfo says, 0 when it can't be read */
static long mem_free_kb(void)
{
	int fd = open("/proc/meminfo", O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long got = 0, n;
	while (got < (long)sizeof(info) - 1 && (n = read(fd, info + got, sizeof(info) - 1 - got)) > 0)
		got += n;
	close(fd);
	info[got] = 0;
	const char *p = find(info, "MemFree:");
	if (!p)
		return 0;
	p += 8;
	while (*p == ' ')
		p++;
	long kb = 0;
	while (*p >= '0' && *p <= '9')
		kb = kb * 10 + (*p++ - '0');
	return kb;
}

static int count_fill_runs(const char *s, int n)
{
	int runs = 0;
	for (int i = 0; i + 16 <= n; i += 16) {
		int j = 0;
		while (j < 16 && (unsigned char)s[i + j] == FILL)
			j++;
		runs += j == 16;
	}
	return runs;
}

int main(void)
{
	ut_begin("logbuf_test");
	mkdir_("/proc", 0555);
	mount_("proc", "/proc", "proc");

	int size = klog(SYSLOG_ACTION_SIZE_BUFFER, NULL, 0);
	ut_case("grown-size", size == 1 << 20, "size %d", size);

	long kb = mem_free_kb();
	/* leave room for the kernel's own needs while this program holds the rest */
	long take = kb > 48 * 1024 ? (kb - 32 * 1024) * 1024 : 0;
	unsigned *mem = take ? mmap(NULL, take, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
	ut_case("take-free-memory", mem != MAP_FAILED, "free %ld kB, take %ld", kb, take);
	if (mem == MAP_FAILED)
		ut_finish();
	long words = take / 4;
	for (long i = 0; i < words; i++)
		mem[i] = FILL * 0x01010101u;

	int n = klog(SYSLOG_ACTION_READ_ALL, log_text, sizeof(log_text) - 1);
	log_text[n > 0 ? n : 0] = 0;
	int runs = n > 0 ? count_fill_runs(log_text, n) : -1;
	ut_case("log-intact-under-pressure", n > 1000 && find(log_text, "Kernel command line") && runs == 0,
		"read %d, fill runs %d", n, runs);

	/* the kernel writes a few kB into its log: none of it may reach us */
	rt_mknod("/kmsg", S_IFCHR | 0600, USER_MKDEV(1, 11));
	int fd = open("/kmsg", O_WRONLY, 0);
	static char line[200];
	memset(line, 'k', sizeof(line) - 1);
	line[sizeof(line) - 2] = '\n';
	int wrote = 0;
	for (int i = 0; fd >= 0 && i < 64; i++)
		wrote += write(fd, line, sizeof(line) - 1) > 0;
	long bad = 0;
	for (long i = 0; i < words; i++)
		bad += mem[i] != FILL * 0x01010101u;
	ut_case("memory-intact-after-kernel-writes", fd >= 0 && wrote == 64 && bad == 0, "fd %d, wrote %d, bad words %ld",
		fd, wrote, bad);
	ut_finish();
}
