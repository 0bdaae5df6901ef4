/* The memory and random devices through real system calls: nodes made
 * with mknod under /dev, null, zero and full, the random devices and their
 * entropy count, and the limits of /dev/mem, /dev/port and the holes. */
#include "rt.h"
#include "rt_chardev.h"

/* Exercises the memory devices on major 1 and two misc nodes on major 10 through plain open, read,
   write, lseek and ioctl calls. The memory nodes must be made before the tests that open them by
   path, so main runs make_nodes first; misc_nvram makes its own pair. Each test copies errno right
   after the call of interest, because a later call may overwrite it, and then reports the gathered
   results in one case. The entropy checks build on each other: the count left by one step is the
   starting point of the next. */
static int node(const char *path, int minor)
{
	unlink(path);
	return rt_mknod(path, S_IFCHR | 0666, USER_MKDEV(1, minor));
}

static void make_nodes(void)
{
	static const struct {
		const char *path;
		int minor;
	} nodes[] = {{"/dev/mem", 1},	{"/dev/null", 3},    {"/dev/port", 4},	{"/dev/zero", 5},
		     {"/dev/hole6", 6}, {"/dev/full", 7},    {"/dev/random", 8}, {"/dev/urandom", 9},
		     {"/dev/kmsg", 11}, {"/dev/minor12", 12}};
	int bad = 0, err = 0;
	/* The result is ignored since /dev may already exist; if it is really missing, the mknod calls
	   below fail and are counted. */
	SC2(SYS_mkdir, "/dev", 0755);
	/* Every node is tried even after a failure, so bad is the full count and err is the errno of
	   the last one that failed. */
	for (unsigned i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		if (node(nodes[i].path, nodes[i].minor) < 0) {
			bad++;
			err = errno;
		}
	ut_case("mknod-memory-nodes", bad == 0, "failed=%d errno=%d", bad, err);
}

static void null_zero_full(void)
{
	char buf[10000];
	int fd = open("/dev/null", O_RDWR, 0);
	int oerr = errno;
	long r = read(fd, buf, sizeof(buf));
	long w = write(fd, buf, 1000);
	/* The null device does not track a position: the seek to 5000 is expected to return 0. */
	long s = lseek(fd, 5000, SEEK_SET);
	close(fd);
	ut_case("null", fd >= 0 && r == 0 && w == 1000 && s == 0, "fd=%d/%d read=%ld write=%ld seek=%ld", fd, oerr, r, w,
		s);

	/* The pattern makes sure that zeros found afterwards came from the device. 10000 bytes is more
	   than two 4096-byte pages, so the read also has to cross page boundaries and end inside one. */
	memset(buf, 0x5a, sizeof(buf));
	fd = open("/dev/zero", O_RDWR, 0);
	r = read(fd, buf, sizeof(buf));
	int nonzero = 0;
	for (unsigned i = 0; i < sizeof(buf); i++)
		nonzero += buf[i] != 0;
	w = write(fd, buf, 123);
	close(fd);
	ut_case("zero", fd >= 0 && r == 10000 && nonzero == 0 && w == 123, "fd=%d read=%ld nonzero=%d write=%ld", fd, r,
		nonzero, w);

	fd = open("/dev/full", O_RDWR, 0);
	/* The buffer is all zeros after the previous read, so it is filled again; otherwise a read
	   that stored nothing would pass. */
	memset(buf, 1, 100);
	r = read(fd, buf, 100);
	nonzero = 0;
	for (int i = 0; i < 100; i++)
		nonzero += buf[i] != 0;
	w = write(fd, buf, 10);
	int werr = errno;
	close(fd);
	ut_case("full", fd >= 0 && r == 100 && nonzero == 0 && w == -1 && werr == ENOSPC, "read=%ld write=%ld errno=%d", r,
		w, werr);
}

static int differs(const unsigned char *a, const unsigned char *b, int n)
{
	return memcmp(a, b, (size_t)n) != 0;
}

/* Returns 1 when all n bytes equal the first; catches a device that fills the buffer with one
   constant, which comparing two reads alone would miss. */
static int all_same(const unsigned char *a, int n)
{
	for (int i = 1; i < n; i++)
		if (a[i] != a[0])
			return 0;
	return 1;
}

static void random_devices(void)
{
	unsigned char a[64], b[64];
	int fd = open("/dev/urandom", O_RDONLY, 0);
	long r1 = read(fd, a, sizeof(a));
	long r2 = read(fd, b, sizeof(b));
	close(fd);
	ut_case("urandom-reads", fd >= 0 && r1 == 64 && r2 == 64 && differs(a, b, 64) && !all_same(a, 64),
		"fd=%d r1=%ld r2=%ld", fd, r1, r2);

	/* O_NONBLOCK makes a read with an empty count fail with EAGAIN; a blocking read could hang the
	   test here. Write access is needed for the write of data below. */
	fd = open("/dev/random", O_RDWR | O_NONBLOCK, 0);
	int count = -1, before = -1, after = -1, zapped = -1;
	int g = rt_ioctl(fd, RNDGETENTCNT, &count);
	/* Empty the count, then a non-blocking read finds nothing. */
	int z = rt_ioctl(fd, RNDZAPENTCNT, 0);
	rt_ioctl(fd, RNDGETENTCNT, &zapped);
	long empty = read(fd, a, 16);
	int empty_err = errno;
	ut_case("random-empty-nonblocking", g == 0 && count >= 0 && z == 0 && zapped == 0 && empty == -1 &&
		empty_err == EAGAIN, "get=%d count=%d zap=%d zapped=%d read=%ld errno=%d", g, count, z, zapped, empty,
		empty_err);

	/* Written data is mixed but never counted. */
	long w = write(fd, "some words of no entropy", 24);
	rt_ioctl(fd, RNDGETENTCNT, &before);
	/* Credits bits without supplying data: from the expected 0 the count must become exactly 200. */
	int credit = 200;
	int c = rt_ioctl(fd, RNDADDTOENTCNT, &credit);
	rt_ioctl(fd, RNDGETENTCNT, &after);
	ut_case("random-entropy-count", w == 24 && before == 0 && c == 0 && after == 200,
		"write=%ld before=%d credit=%d after=%d", w, before, c, after);

	/* Laid out as RNDADDENTROPY expects it: the credited bits, the size of the data in bytes, then
	   the data itself. 256 bits are the full 8 bits for each of the 32 bytes. */
	struct {
		int bits;
		int bytes;
		unsigned char data[32];
	} add = {256, 32, {0}};
	for (int i = 0; i < 32; i++)
		add.data[i] = (unsigned char)(i * 37 + 11);
	/* The credit adds to what is already there: 200 + 256 = 456. */
	int e = rt_ioctl(fd, RNDADDENTROPY, &add);
	rt_ioctl(fd, RNDGETENTCNT, &after);
	/* A negative credit must be refused with EINVAL, and so must a request number the driver does
	   not know. */
	add.bits = -1;
	int neg = rt_ioctl(fd, RNDADDENTROPY, &add);
	int neg_err = errno;
	int bad = rt_ioctl(fd, 0x5299, &count);
	int bad_err = errno;
	ut_case("random-add-entropy", e == 0 && after == 456 && neg == -1 && neg_err == EINVAL && bad == -1 &&
		bad_err == EINVAL, "add=%d after=%d neg=%d/%d bad=%d/%d", e, after, neg, neg_err, bad, bad_err);

	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	/* Two reads of 16 bytes ask for 256 bits together, which the 456 counted bits cover, so
	   neither should come back short or with EAGAIN. Only a drop of the count is checked, not its
	   exact size. */
	r1 = read(fd, a, 16);
	r2 = read(fd, b, 16);
	int left = -1;
	rt_ioctl(fd, RNDGETENTCNT, &left);
	close(fd);
	ut_case("random-reads", r1 == 16 && r2 == 16 && differs(a, b, 16) && left < after,
		"r1=%ld r2=%ld left=%d", r1, r2, left);

	/* The count as kernel/random/entropy_avail shows it. */
	int name[3] = {1, 40, 2};
	int avail = -1;
	/* Goes in as the room at avail and comes back as the number of bytes stored. */
	size_t len = sizeof(avail);
	/* Addresses are passed as 32-bit values. The two zeros after the length pointer stand for no
	   new value, so the call only reads. */
	struct sysctl_call_args args = {(uint32_t)(uintptr_t)name, 3, (uint32_t)(uintptr_t)&avail, (uint32_t)(uintptr_t)&len,
					0, 0, {0}};
	int s = rt_sysctl(&args);
	/* The ioctl on a fresh descriptor must report the same count as sysctl did; nothing in this
	   test reads or credits the pool between the two. */
	fd = open("/dev/random", O_RDONLY, 0);
	rt_ioctl(fd, RNDGETENTCNT, &count);
	close(fd);
	ut_case("random-sysctl-entropy-avail", s == 0 && len == sizeof(avail) && avail == count,
		"sysctl=%d errno=%d len=%u avail=%d count=%d", s, errno, (unsigned)len, avail, count);
}

static void limits(void)
{
	int h6 = open("/dev/hole6", O_RDONLY, 0);
	int e6 = errno;
	int h12 = open("/dev/minor12", O_RDONLY, 0);
	int e12 = errno;
	ut_case("holes-refused", h6 == -1 && e6 == ENXIO && h12 == -1 && e12 == ENXIO, "hole6=%d/%d minor12=%d/%d", h6,
		e6, h12, e12);

	/* The kernel's own memory is out of reach, and there is no seeking
	 * from the end. */
	char buf[16];
	/* Opening succeeds; the refusal comes with the read at offset 0. */
	int fd = open("/dev/mem", O_RDONLY, 0);
	long r = read(fd, buf, sizeof(buf));
	int rerr = errno;
	long se = lseek(fd, 0, SEEK_END);
	int serr = errno;
	/* As a 32-bit long this offset is negative (-268435456), so success is checked by comparing
	   with the offset itself; a test for a result below 0 would take it for an error. */
	long sh = lseek(fd, (long)0xF0000000u, SEEK_SET);
	close(fd);
	ut_case("mem-limits", fd >= 0 && r == -1 && rerr == EPERM && se == -1 && serr == EINVAL && sh == (long)0xF0000000u,
		"fd=%d read=%ld/%d seek-end=%ld/%d seek-high=%lx", fd, r, rerr, se, serr, sh);

	fd = open("/dev/port", O_RDONLY, 0);
	r = read(fd, buf, 1);
	rerr = errno;
	close(fd);
	ut_case("port-without-window", fd >= 0 && r == -1 && rerr == ENXIO, "fd=%d read=%ld errno=%d", fd, r, rerr);

	fd = open("/dev/kmsg", O_WRONLY, 0);
	/* 23 is the length of the whole string, with the "<6>" level prefix and the newline; the
	   device must report all of it as written. */
	long w = write(fd, "<6>chardev_test: hello\n", 23);
	close(fd);
	ut_case("kmsg-write", fd >= 0 && w == 23, "fd=%d write=%ld", fd, w);
}

static void misc_nvram(void)
{
	unlink("/dev/nvram");
	unlink("/dev/misc200");
	int m1 = rt_mknod("/dev/nvram", S_IFCHR | 0600, USER_MKDEV(10, 144));
	int m2 = rt_mknod("/dev/misc200", S_IFCHR | 0600, USER_MKDEV(10, 200));
	/* The node itself can be made, but opening a misc minor that no driver has registered gives
	   ENODEV, unlike the ENXIO of the memory device holes. */
	int fd = open("/dev/misc200", O_RDONLY, 0);
	int oerr = errno;
	ut_case("misc-unknown-minor", m2 == 0 && fd == -1 && oerr == ENODEV, "mknod=%d open=%d errno=%d", m2, fd, oerr);

	/* Without board hooks NVRAM is 8192 bytes of 0xff. */
	unsigned char buf[16];
	memset(buf, 0, sizeof(buf));
	fd = open("/dev/nvram", O_RDWR, 0);
	long end = lseek(fd, 0, SEEK_END);
	/* Only 8192 - 8190 = 2 bytes remain, so the read of 10 is cut to 2 and the following one
	   returns 0 for end of file. */
	long at = lseek(fd, 8190, SEEK_SET);
	long r = read(fd, buf, 10);
	long again = read(fd, buf + 10, 4);
	long neg = lseek(fd, -1, SEEK_SET);
	int nerr = errno;
	int fl = rt_ioctl(fd, 0x20007043u, 0);
	close(fd);
	ut_case("nvram", m1 == 0 && fd >= 0 && end == 8192 && at == 8190 && r == 2 && buf[0] == 0xff && buf[1] == 0xff &&
		again == 0 && neg == -1 && nerr == EINVAL && fl == 0,
		"fd=%d end=%ld at=%ld read=%ld/%ld bytes=%02x%02x seek-neg=%ld/%d flush=%d", fd, end, at, r, again, buf[0],
		buf[1], neg, nerr, fl);
}

int main(void)
{
	ut_begin("chardev_test");
	make_nodes();
	null_zero_full();
	random_devices();
	limits();
	misc_nvram();
	ut_finish();
}
