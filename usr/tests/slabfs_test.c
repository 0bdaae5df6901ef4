/* The slab cache directories of /sys/kernel/slab, the files of the
 * backing devices under /sys/class/bdi, the "pools" file of a device
 * with DMA pools, and remap_file_pages, from user space. */
#include "rt.h"
#include "rt_dir.h"
#include <orvane/abi/errno.h>

/* Checks kernel files and calls from user space, reporting each check as a named case with the
   values it saw. main mounts sysfs first, since every section but the remapping one works on paths
   under /sys; the sections then run in turn and pass nothing to each other. Text files go through
   two helpers that open, transfer once and close, and that keep the errno of the transfer for the
   case to judge. A failed case does not end the run; a section returns early only where its later
   steps need the descriptor or mapping it failed to get. */
static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dst, const char *type)
{
	return (int)SC6(SYS_mount, src, dst, type, 0, 0, 0);
}
static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }

/* The whole text of a file (NUL-terminated), or -1 with errno. */
static long read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	/* One byte is held back for the terminator, so size must be at least 1, and text beyond size -
	   1 bytes is cut off. */
	long n = read(fd, buf, size - 1);
	/* close may change errno, and callers compare it with values such as ENOSYS after this
	   returns. */
	int e = errno;
	close(fd);
	errno = e;
	buf[n > 0 ? n : 0] = 0;
	return n;
}

static long write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	int e = errno;
	close(fd);
	errno = e;
	return n;
}

static int is_number_line(const char *s)
{
	if (!*s)
		return 0;
	/* Digits must run right up to a single final newline: "64\n" passes, while "64" and "64k\n" do
	   not. */
	while (*s >= '0' && *s <= '9')
		s++;
	return s[0] == '\n' && !s[1];
}

/* Over /sys/kernel/slab: generated directories, named directories, and
 * links that must all lead to a generated directory. */
static void slab_listing(void)
{
	int fd = open("/sys/kernel/slab", O_RDONLY | O_DIRECTORY, 0);
	ut_case("slab-dir", fd >= 0, "errno=%d", errno);
	if (fd < 0)
		return;
	int generated = 0, named = 0, links = 0, bad_links = 0, has64 = 0;
	char buf[512], target[96], path[128];
	long n;
	/* One call returns as many whole records as fit in buf, so it is repeated until it gives 0 at
	   the end or a negative error. */
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (d->d_name[0] == '.')
				continue;
			if (d->d_type == DT_DIR) {
				if (d->d_name[0] == ':')
					generated++;
				else
					named++;
				if (!strcmp(d->d_name, ":t-0000064"))
					has64 = 1;
			} else if (d->d_type == DT_LNK) {
				links++;
				snprintf(path, sizeof(path), "/sys/kernel/slab/%s", d->d_name);
				long t = readlink_(path, target, sizeof(target) - 1);
				target[t > 0 ? t : 0] = 0;
				/* Targets are relative names in the same directory, so a good one starts with the
				   colon of a generated name. A readlink that fails counts as bad too. */
				if (t <= 0 || target[0] != ':')
					bad_links++;
			}
		}
	}
	close(fd);
	/* Each generated directory is expected to have at least one link to it, hence links >=
	   generated: 12 links for 10 directories pass, 9 do not. */
	ut_case("slab-list", has64 && named > 0 && links >= generated && !bad_links,
		"generated=%d named=%d links=%d bad=%d has64=%d", generated, named, links, bad_links, has64);
	long t = readlink_("/sys/kernel/slab/kmalloc-64", target, sizeof(target) - 1);
	target[t > 0 ? t : 0] = 0;
	ut_case("slab-alias", t > 0 && !strcmp(target, ":t-0000064"), "target=%s errno=%d", target, errno);
}

static void slab_files(void)
{
	char a[64], b[64], c[64];
	/* The same cache is reached both through its alias and by its generated name, so the two sizes
	   must agree at 64. */
	long n1 = read_file("/sys/kernel/slab/kmalloc-64/object_size", a, sizeof(a));
	long n2 = read_file("/sys/kernel/slab/:t-0000064/slab_size", b, sizeof(b));
	long n3 = read_file("/sys/kernel/slab/kmalloc-64/objects", c, sizeof(c));
	ut_case("slab-sizes", n1 > 0 && !strcmp(a, "64\n") && n2 > 0 && !strcmp(b, "64\n") && n3 > 0 && is_number_line(c),
		"object_size=%s slab_size=%s objects=%s", a, b, c);
	long n = read_file("/sys/kernel/slab/kmalloc-64/alloc_calls", a, sizeof(a));
	ut_case("slab-no-tracking", n < 0 && errno == ENOSYS, "n=%ld errno=%d", n, errno);
	/* The write is taken whole (n is 2, the bytes of "2\n"), yet 5 must read back: a request below
	   that floor is raised, not refused. */
	n = write_file("/sys/kernel/slab/kmalloc-64/min_partial", "2\n");
	n1 = read_file("/sys/kernel/slab/kmalloc-64/min_partial", a, sizeof(a));
	ut_case("slab-min-partial", n == 2 && n1 > 0 && !strcmp(a, "5\n"), "n=%ld now=%s errno=%d", n, a, errno);
	n = write_file("/sys/kernel/slab/kmalloc-64/order", "15");
	ut_case("slab-order-refused", n < 0 && errno == EINVAL, "n=%ld errno=%d", n, errno);
	n = write_file("/sys/kernel/slab/kmalloc-64/validate", "1");
	ut_case("slab-validate", n == 1, "n=%ld errno=%d", n, errno);
}

/* pgoff counts file pages, not bytes, and prot must be 0 for the call to be accepted. */
static long remap_(void *start, unsigned long size, int prot, unsigned long pgoff, int flags)
{
	return SC6(SYS_remap_file_pages, start, size, prot, pgoff, flags, 0);
}

/* A shared mapping of a four-page file whose pages are rearranged shows
 * the file's pages in the new order, and writes reach the file there. */
static void remapped_pages(void)
{
	enum { PAGE = 4096, PAGES = 4 };
	static char page[PAGE];
	int fd = open("/remap_file", O_RDWR | O_CREAT, 0644);
	int ok = fd >= 0;
	for (int i = 0; ok && i < PAGES; i++) {
		/* Page i is filled with one letter, A to D, so a single byte read anywhere in a mapped
		   page tells which file page is behind it. */
		memset(page, 'A' + i, PAGE);
		ok = write(fd, page, PAGE) == PAGE;
	}
	ut_case("remap-file", ok, "fd=%d errno=%d", fd, errno);
	if (!ok)
		return;
	char *m = mmap(0, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	ut_case("remap-mmap", m != MAP_FAILED, "errno=%d", errno);
	if (m == MAP_FAILED)
		return;
	/* Page 1 already shows file page 1, so this call must succeed and change nothing. */
	long same = remap_(m + PAGE, PAGE, 0, 1, 0);
	long prot = remap_(m, PAGE, PROT_READ, 3, 0);
	/* Starts at the last page and asks for two, running one page past the end of the mapping. */
	long outside = remap_(m + 3 * PAGE, 2 * PAGE, 0, 0, 0);
	ut_case("remap-checks", same == 0 && prot < 0 && outside < 0, "same=%ld prot=%ld outside=%ld", same, prot,
		outside);
	/* Reverse the order: page i shows file page 3 - i. */
	long r = 0;
	/* Stops at the first failure and keeps its result in r for the case below. */
	for (int i = 0; i < PAGES && !r; i++)
		r = remap_(m + i * PAGE, PAGE, 0, (unsigned long)(PAGES - 1 - i), 0);
	char got[PAGES + 1];
	for (int i = 0; i < PAGES; i++)
		got[i] = m[i * PAGE + 100];
	got[PAGES] = 0;
	ut_case("remap-order", r == 0 && !strcmp(got, "DCBA"), "r=%ld errno=%d got=%s", r, errno, got);
	/* A write at the first page lands in the file's last page. */
	m[0] = 'z';
	char c = 0;
	/* Reading through the descriptor shows the store without an msync, because a shared mapping
	   and read use the same cached page. The byte was 'D' before. */
	long n = lseek(fd, 3 * PAGE, 0) == 3 * PAGE ? read(fd, &c, 1) : -1;
	ut_case("remap-write-through", n == 1 && c == 'z', "n=%ld c=%c", n, c);
	munmap(m, PAGES * PAGE);
	char *p = mmap(0, PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
	r = p == MAP_FAILED ? -1 : remap_(p, PAGE, 0, 2, 0);
	/* p is tested as well as r, so a failed mmap, which also sets r to -1, cannot pass for the
	   refusal. */
	ut_case("remap-private-refused", p != MAP_FAILED && r < 0 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	if (p != MAP_FAILED)
		munmap(p, PAGE);
	close(fd);
}

/* The kernel check "dma_pools_file" made the devices and their pools. */
static void pools_file(void)
{
	static char text[512];
	long n = read_file("/sys/devices/ktest_pools/pools", text, sizeof(text));
	/* The whole text is compared, so the column padding and the order, "second" before "first",
	   count too. */
	const char *want = "poolinfo - 0.1\n"
			   "second              1    1 6000  1\n"
			   "first               2  128   32  1\n";
	ut_case("pools-file", n > 0 && !strcmp(text, want), "n=%ld errno=%d text=%s", n, errno, text);
	n = write_file("/sys/devices/ktest_pools/pools", "1");
	/* Saved now because n and errno are reused by the next read. */
	int denied = n < 0;
	n = read_file("/sys/devices/ktest_nopools/pools", text, sizeof(text));
	ut_case("pools-file-goes", denied && n < 0 && errno == ENOENT, "n=%ld errno=%d", n, errno);
}

/* The default backing device is registered at start-up. */
static void bdi_files(void)
{
	const char *ra = "/sys/class/bdi/default/read_ahead_kb";
	char old[32], now[32];
	/* The starting value is kept so that it can be put back once the writes are done. */
	long n = read_file(ra, old, sizeof(old));
	ut_case("bdi-read", n > 0 && is_number_line(old), "n=%ld text=%s errno=%d", n, old, errno);
	long w = write_file(ra, "128\n");
	read_file(ra, now, sizeof(now));
	ut_case("bdi-write", w == 4 && !strcmp(now, "128\n"), "w=%ld now=%s errno=%d", w, now, errno);
	/* A number followed by a stray letter must be refused outright, not read as 128. */
	w = write_file(ra, "128k");
	ut_case("bdi-refused", w < 0 && errno == EINVAL, "w=%ld errno=%d", w, errno);
	write_file(ra, old);
	char mn[32], mx[32];
	read_file("/sys/class/bdi/default/min_ratio", mn, sizeof(mn));
	read_file("/sys/class/bdi/default/max_ratio", mx, sizeof(mx));
	ut_case("bdi-ratios", !strcmp(mn, "0\n") && !strcmp(mx, "100\n"), "min=%s max=%s", mn, mx);
}

int main(void)
{
	ut_begin("slabfs_test");
	int r = mkdir_("/sys", 0755);
	/* A /sys that already exists is fine; only the mount itself has to succeed. */
	int ok = (r == 0 || errno == EEXIST) && mount_("sysfs", "/sys", "sysfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	slab_listing();
	slab_files();
	bdi_files();
	remapped_pages();
	pools_file();
	ut_finish();
}
