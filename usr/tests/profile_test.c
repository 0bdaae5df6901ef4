/* The kernel profiler's /proc/profile from user space. Booted with
 * "profile=2" (the command line says so): the file holds the step 4 and
 * one counter per 4 bytes of kernel text, its size is that, reads at any
 * position see the same bytes, kernel work leaves hits and a write resets
 * them. Booted without: the file does not exist. Either way a module that
 * reads the mode as an immediate value is loaded: it prints the mode the
 * load patched into it (the test file expects the line). */
#include "rt_ksysfs.h"
#include "rt_module.h"
#include <orvane/abi/stat.h>
#include <orvane/abi/fcntl.h>

static int stat64_(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }

static char chunk[65536];

/* The sum of every counter and the number of buckets hit, read in large
 * chunks (the file is megabytes); the step in *step. -1 on a read error. */
static long profile_sum(unsigned *step, unsigned long *buckets_hit, unsigned long *bytes)
{
	int fd = open("/proc/profile", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long sum = 0;
	unsigned long pos = 0;
	*buckets_hit = 0;
	for (;;) {
		long n = read(fd, chunk, sizeof(chunk));
		if (n < 0) {
			close(fd);
			return -1;
		}
		if (n == 0)
			break;
		/* Every chunk is a whole number of words: the reads are. */
		for (long i = 0; i + 4 <= n; i += 4) {
			uint32_t v;
			memcpy(&v, chunk + i, 4);
			if (pos + (unsigned long)i == 0) {
				*step = v;
				continue;
			}
			sum += v;
			if (v)
				(*buckets_hit)++;
		}
		pos += (unsigned long)n;
	}
	close(fd);
	*bytes = pos;
	return sum;
}

/* Kernel-mode work: each whole read of the file copies megabytes. */
static void kernel_work(int rounds)
{
	unsigned step;
	unsigned long hit, bytes;
	for (int i = 0; i < rounds; i++)
		profile_sum(&step, &hit, &bytes);
}

static void profile_on(void)
{
	struct user_stat64 st;
	memset(&st, 0, sizeof(st));
	int r = stat64_("/proc/profile", &st);
	ut_case("profile_exists", r == 0 && (st.mode & 07777) == 0644, "r=%d errno=%d mode=%o", r, errno,
		(unsigned)st.mode);
	unsigned long size = (unsigned long)st.size;
	ut_case("profile_size_words", size > 4 && size % 4 == 0, "size=%lu", size);

	kernel_work(20);
	unsigned step = 0;
	unsigned long hit = 0, bytes = 0;
	long sum = profile_sum(&step, &hit, &bytes);
	ut_case("profile_read_whole", sum >= 0 && bytes == size && step == 4, "sum=%ld bytes=%lu size=%lu step=%u", sum,
		bytes, size, step);
	ut_case("profile_hits_after_work", sum > 0 && hit > 0, "sum=%ld buckets=%lu", sum, hit);

	/* Odd positions: the step's bytes one by one (big-endian 00 00 00 04). */
	int fd = open("/proc/profile", O_RDONLY, 0);
	unsigned char two[4] = {9, 9, 9, 9};
	long off = lseek(fd, 2, SEEK_SET);
	long n = read(fd, two, 2);
	ut_case("profile_read_at_2", off == 2 && n == 2 && two[0] == 0 && two[1] == 4, "off=%ld n=%ld %u %u", off, n,
		two[0], two[1]);
	unsigned char three[3] = {9, 9, 9};
	lseek(fd, 3, SEEK_SET);
	n = read(fd, three, 3);
	ut_case("profile_read_across_step", n == 3 && three[0] == 4, "n=%ld first=%u", n, three[0]);
	off = lseek(fd, (long)size - 2, SEEK_SET);
	n = read(fd, chunk, 16);
	long at_end = read(fd, chunk, 16);
	ut_case("profile_read_at_end", off == (long)size - 2 && n == 2 && at_end == 0, "off=%ld n=%ld then=%ld", off, n,
		at_end);
	close(fd);

	fd = open("/proc/profile", O_WRONLY, 0);
	long w = fd < 0 ? -1 : write(fd, "reset", 5);
	close(fd);
	unsigned long hit_after = 0;
	long after = profile_sum(&step, &hit_after, &bytes);
	/* Only the ticks of that one read can have counted since. */
	ut_case("profile_write_resets", w == 5 && after >= 0 && after < sum, "w=%ld before=%ld after=%ld", w, sum,
		after);
}

static void profile_off(void)
{
	struct user_stat64 st;
	int r = stat64_("/proc/profile", &st);
	ut_case("profile_absent", r == -1 && errno == ENOENT, "r=%d errno=%d", r, errno);
	char text[8] = {0};
	ks_read_file("/sys/kernel/profiling", text, sizeof(text));
	ut_case("profiling_off", !strcmp(text, "0\n"), "%s", text);
}

static void module_reads_mode(void)
{
	static char image[65536];
	int fd = open("/modules/ktmod_imv.ko", O_RDONLY, 0);
	long n = fd < 0 ? -1 : read(fd, image, sizeof(image));
	close(fd);
	int r = n > 0 ? init_module(image, (unsigned long)n, "") : -1;
	ut_case("imv_module_load", r == 0, "n=%ld r=%d errno=%d", n, r, errno);
}

int main(void)
{
	ut_begin("profile_test");
	int r1 = ks_mkdir("/proc", 0555);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	int r2 = ks_mkdir("/sys", 0755);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	ut_case("mount", ok1 && ok2, "proc=%d sys=%d errno=%d", ok1, ok2, errno);
	static char cmdline[1024];
	long n = ks_read_file("/proc/cmdline", cmdline, sizeof(cmdline));
	ut_case("cmdline", n > 0, "n=%ld", n);
	if (ks_strstr(cmdline, "profile=2"))
		profile_on();
	else
		profile_off();
	module_reads_mode();
	ut_end();
	ut_finish();
}
