/* ISO 9660 images from user space (tests/guest/iso_*.test, images made by
 * the host's xorriso; see scripts/volumes.py). isostep (the environment)
 * picks the step:
 *   read  every /vol/NAME.img in turn: bound to /dev/loop0, mounted
 *         read-only as iso9660, listed and read against the contents the
 *         tests give it, then unmounted. The name says what the image
 *         carries: "rr-..." Rock Ridge (names, modes, symbolic links,
 *         times, relocated deep directories, a file of two extents and a
 *         zisofs file), "joliet-..." Joliet without Rock Ridge, "plain-..."
 *         neither (the ISO names)
 *   walk  every /vol/NAME.img, a damaged image: mounted (NAME starting
 *         "refuse-" must be refused) and, when mounted, every name walked,
 *         read and listed, then unmounted; the kernel must neither crash
 *         nor read outside the image */
#include "vol.h"

#define MNT "/mnt"
#define PIECE 4096

static unsigned char got[PIECE];

/* The tree the tests make each image from (volume-tree lines). */
#define HELLO "hello, disc\n"
#define HELLO_TIME 1000000000u
#define DIR_TIME 1100000000u
#define MIXED "Mixed-Case.Long-Name.txt"
#define MIXED_LEN 5000
#define MIXED_SEED 7
#define LEAF_LEN 3000
#define LEAF_SEED 21
#define MULTI_LEN 300000
#define MULTI_SEED 22
#define ZISO_LEN 300000
#define DEEP MNT "/deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom"

static int mount_image(const char *img) { return vol_mount(img, MNT, "iso9660", MS_RDONLY, 0); }

/* Whether path holds len bytes 0, 1, ..., 255, 0, ... (the host's ramp:). */
static int holds_ramp(const char *path, long len)
{
	int fd = open(path, O_RDONLY, 0);
	int ok = fd >= 0;
	for (long done = 0; ok && done < len;) {
		long n = read(fd, got, PIECE);
		ok = n > 0 && done + n <= len;
		for (long i = 0; ok && i < n; i++)
			ok = got[i] == (unsigned char)(done + i);
		done += n > 0 ? n : 0;
	}
	ok = ok && read(fd, got, 1) == 0;
	if (fd >= 0)
		close(fd);
	return ok;
}

/* A read-only medium refuses every change. */
static void refuses_writes(const char *name)
{
	char c[96];
	int fd = open(MNT "/new", O_WRONLY | O_CREAT, 0644);
	int e1 = errno;
	int r = rt_mkdir(MNT "/newdir", 0755), e2 = errno;
	snprintf(c, sizeof(c), "%s/read-only", name);
	ut_case(c, fd < 0 && e1 == EROFS && r < 0 && e2 == EROFS, "fd=%d errno=%d/%d", fd, e1, e2);
	if (fd >= 0)
		close(fd);
}

static void read_rr(const char *name)
{
	char c[96], target[64];
	struct user_stat64 st;
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/names", name);
	ut_case(c, n == 9 && vol_has_name("hello") && vol_has_name(MIXED) && vol_has_name("dir") && vol_has_name("multi") && vol_has_name("ziso") &&
			   vol_has_name("private") && vol_has_name("sl") && vol_has_name("abs") && vol_has_name("deep"),
		"n=%d names %s errno=%d", n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/read", name);
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && vol_holds_pattern(MNT "/" MIXED, 0, MIXED_LEN, MIXED_SEED) &&
			   vol_holds_pattern(MNT "/dir/sub/leaf", 0, LEAF_LEN, LEAF_SEED),
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/modes", name);
	int ok = rt_stat(MNT "/private", &st) == 0 && (st.mode & 07777) == 0600 && S_ISREG(st.mode);
	unsigned m1 = st.mode;
	ok = ok && rt_stat(MNT "/dir/sub/run", &st) == 0 && (st.mode & 07777) == 0755;
	unsigned m2 = st.mode;
	ok = ok && rt_stat(MNT "/dir", &st) == 0 && S_ISDIR(st.mode) && (st.mode & 07777) == 0750;
	ut_case(c, ok, "modes %o %o %o errno=%d", m1, m2, st.mode, errno);
	snprintf(c, sizeof(c), "%s/times", name);
	ok = rt_stat(MNT "/hello", &st) == 0 && st.mtime == HELLO_TIME;
	unsigned t1 = st.mtime;
	ut_case(c, ok && rt_stat(MNT "/dir", &st) == 0 && st.mtime == DIR_TIME, "mtimes %u %u errno=%d", t1, st.mtime, errno);
	long len = rt_readlink(MNT "/sl", target, sizeof(target));
	snprintf(c, sizeof(c), "%s/symlink", name);
	ut_case(c, SC2(SYS_lstat64, MNT "/sl", &st) == 0 && S_ISLNK(st.mode) && len == 12 && !memcmp(target, "dir/sub/leaf", 12) &&
			   vol_holds_pattern(MNT "/sl", 0, LEAF_LEN, LEAF_SEED),
		"len=%ld errno=%d", len, errno);
	len = rt_readlink(MNT "/abs", target, sizeof(target));
	snprintf(c, sizeof(c), "%s/symlink-absolute", name);
	ut_case(c, len == 20 && !memcmp(target, "/no/such/../place/x", 19) && target[19] == 'y', "len=%ld errno=%d", len, errno);
	snprintf(c, sizeof(c), "%s/deep", name);
	/* The relocated directory's parent is where it was, not the root. */
	ok = vol_holds_text(DEEP, "deep\n");
	n = vol_names_of(MNT "/deep/l1/l2/l3/l4/l5/l6/l7/..");
	ut_case(c, ok && n == 1 && vol_has_name("l7"), "n=%d names %s errno=%d", n, vol_text, errno);
	/* A relocated directory shows only where it belongs. */
	vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/no-relocation-dir", name);
	ut_case(c, !vol_has_name("l7") && !vol_has_name("rr_moved") && !vol_has_name("RR_MOVED"), "names %s", vol_text);
	snprintf(c, sizeof(c), "%s/multi-extent", name);
	ut_case(c, rt_stat(MNT "/multi", &st) == 0 && st.size == MULTI_LEN && vol_holds_pattern(MNT "/multi", 0, MULTI_LEN, MULTI_SEED),
		"size=%llu errno=%d", (unsigned long long)st.size, errno);
	snprintf(c, sizeof(c), "%s/zisofs", name);
	ut_case(c, rt_stat(MNT "/ziso", &st) == 0 && st.size == ZISO_LEN && holds_ramp(MNT "/ziso", ZISO_LEN), "size=%llu errno=%d",
		(unsigned long long)st.size, errno);
	/* A read from the middle of a compressed block. */
	int fd = open(MNT "/ziso", O_RDONLY, 0);
	snprintf(c, sizeof(c), "%s/zisofs-seek", name);
	ut_case(c, fd >= 0 && blk_get_at(fd, 100001, got, 16) && got[0] == (unsigned char)100001 && got[15] == (unsigned char)100016,
		"errno=%d", errno);
	if (fd >= 0)
		close(fd);
	vol_digest("multi", MNT "/multi", 0, -1);
	vol_digest("ziso", MNT "/ziso", 0, -1);
	vol_digest("mixed", MNT "/" MIXED, 0, -1);
}

static void read_joliet(const char *name)
{
	char c[96];
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/names", name);
	ut_case(c, n >= 4 && vol_has_name("hello") && vol_has_name(MIXED) && vol_has_name("dir") && vol_has_name("multi"), "n=%d names %s errno=%d",
		n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/read", name);
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && vol_holds_pattern(MNT "/" MIXED, 0, MIXED_LEN, MIXED_SEED) &&
			   vol_holds_pattern(MNT "/dir/sub/leaf", 0, LEAF_LEN, LEAF_SEED) &&
			   vol_holds_pattern(MNT "/multi", 0, MULTI_LEN, MULTI_SEED),
		"errno=%d", errno);
	vol_digest("mixed", MNT "/" MIXED, 0, -1);
}

/* The ISO names, lower case and without versions (map=normal). */
static void read_plain(const char *name)
{
	char c[96];
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/names", name);
	ut_case(c, n >= 4 && vol_has_name("hello") && vol_has_name("dir") && vol_has_name("multi") && !vol_has_name(MIXED), "n=%d names %s errno=%d",
		n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/read", name);
	/* Without Joliet the names match in their own case only (check=strict). */
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && open(MNT "/HELLO", O_RDONLY, 0) < 0 && errno == ENOENT &&
			   vol_holds_pattern(MNT "/dir/sub/leaf", 0, LEAF_LEN, LEAF_SEED) && vol_holds_pattern(MNT "/multi", 0, MULTI_LEN, MULTI_SEED),
		"errno=%d", errno);
	vol_digest("multi", MNT "/multi", 0, -1);
}

static void read_one(const char *img, const char *name)
{
	char c[96];
	snprintf(c, sizeof(c), "%s/mount", name);
	int ok = mount_image(img) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (!ok)
		return;
	if (!strncmp(name, "rr-", 3))
		read_rr(name);
	else if (!strncmp(name, "joliet-", 7))
		read_joliet(name);
	else
		read_plain(name);
	refuses_writes(name);
	snprintf(c, sizeof(c), "%s/umount", name);
	ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	vol_detach(0);
}

static void walk_one(const char *img, const char *name)
{
	char c[96];
	int refuse = !strncmp(name, "refuse-", 7);
	int r = mount_image(img);
	int e = errno;
	snprintf(c, sizeof(c), "%s/mount", name);
	ut_case(c, refuse ? r < 0 : 1, "mounted errno=%d", e);
	if (r == 0) {
		int n = vol_walk(MNT, 0);
		printf("%s: mounted, %d names walked\n", name, n);
		snprintf(c, sizeof(c), "%s/umount", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
		vol_detach(0);
	} else {
		printf("%s: mount refused, errno %d\n", name, e);
	}
}

int main(void)
{
	const char *step = getenv("isostep");
	ut_begin("iso_fs_test");
	ut_case("prepare", vol_prepare() == 0, "errno=%d", errno);
	if (step && !strcmp(step, "read"))
		vol_each_image(read_one);
	else if (step && !strcmp(step, "walk"))
		vol_each_image(walk_one);
	else
		ut_case("step", 0, "isostep=%s", step ? step : "(none)");
	ut_finish();
}
