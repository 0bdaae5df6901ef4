/* FAT volumes from user space (tests/guest/fat_*.test, images made by the
 * host's mkfs.fat and mcopy; see scripts/volumes.py). fatstep (the
 * environment) picks the step:
 *   rw    every /vol/NAME.img in turn: bound to /dev/loop0, mounted as
 *         vfat, its tree listed and read against the contents the tests
 *         give it, written (files, long names, directories, renames of
 *         files and directories, a truncation, a write past the end, many
 *         names, removals), mounted again and read back, then mounted as
 *         msdos, read and written with 8.3 names, unmounted and sent to
 *         the host as "UFILE NAME"
 *   full  every /vol/NAME.img: filled to its last cluster (ENOSPC, no free
 *         block left), read back after a fresh mount and sent as "UFILE
 *         NAME-full"; then the filler removed, a file written into the
 *         space it left, and the image sent as "UFILE NAME"
 *   walk  every /vol/NAME.img, a damaged image: mounted as vfat (NAME
 *         starting "refuse-" must be refused) and, when mounted, every
 *         name walked, read and listed, then unmounted; then the same as
 *         msdos; the kernel must neither crash nor read outside the
 *         volume */
#include "vol.h"

#define MNT "/mnt"
#define PIECE 4096

static unsigned char want[PIECE], got[PIECE];

/* The tree the tests populate each volume with (volume-tree lines). */
#define HELLO "hello, fat\n"
#define HELLO_TIME 1000000000u
#define LONG_NAME "A-Long.File-Name.txt"
#define LONG_LEN 5000
#define LONG_SEED 7
#define LEAF_LEN 3000
#define LEAF_SEED 21
#define BIG_LEN 300000
#define BIG_SEED 22
#define GONE "moved away\n"
#define HOST_MANY 60

/* Written by the guest; the host reads them back with mcopy. */
#define NEW_LONG "Mixed.Case-Long_Name.with.several.dots.and.more.than.eighty.characters.in.all.data"
#define MANY 150

static int mount_image(const char *img, const char *type, unsigned long flags)
{
	return vol_mount(img, MNT, type, flags, 0);
}

static void unmount_image(void)
{
	rt_umount(MNT);
	vol_detach(0);
}

/* vol_has_name with case ignored (msdos shows its 8.3 names in one case). */
static int has_name_nocase(const char *name)
{
	size_t n = strlen(name);
	for (const char *s = vol_text; *s; s++) {
		if (s[0] != '/' || strlen(s + 1) < n + 1 || s[n + 1] != '/')
			continue;
		size_t i = 0;
		while (i < n && (s[1 + i] | 0x20) == (name[i] | 0x20))
			i++;
		if (i == n)
			return 1;
	}
	return 0;
}

static void many_name(char *out, size_t n, int i)
{
	snprintf(out, n, MNT "/new/many/n%03d-with-a-longer-name-to-fill-clusters", i);
}

/* What the host made: names (long ones whole), contents, a time. */
static void read_tree(const char *name)
{
	char c[96];
	struct user_stat64 st;
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/list-root", name);
	ut_case(c, n == 5 && vol_has_name("hello") && vol_has_name(LONG_NAME) && vol_has_name("dir") && vol_has_name("data") && vol_has_name("many"),
		"n=%d names %s errno=%d", n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/list-many", name);
	n = vol_names_of(MNT "/many");
	ut_case(c, n == HOST_MANY && vol_has_name("n0000-with-a-longer-name-to-fill-blocks") &&
			   vol_has_name("n0059-with-a-longer-name-to-fill-blocks"),
		"n=%d errno=%d", n, errno);
	snprintf(c, sizeof(c), "%s/read", name);
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && vol_holds_pattern(MNT "/" LONG_NAME, 0, LONG_LEN, LONG_SEED) &&
			   vol_holds_pattern(MNT "/dir/sub/leaf", 0, LEAF_LEN, LEAF_SEED) &&
			   vol_holds_pattern(MNT "/data/big", 0, BIG_LEN, BIG_SEED),
		"errno=%d", errno);
	/* Case does not matter to a FAT lookup. */
	snprintf(c, sizeof(c), "%s/lookup-case", name);
	ut_case(c, vol_holds_text(MNT "/HELLO", HELLO) && vol_holds_text(MNT "/DATA/Gone", GONE), "errno=%d", errno);
	snprintf(c, sizeof(c), "%s/times", name);
	ut_case(c, rt_stat(MNT "/hello", &st) == 0 && st.mtime == HELLO_TIME && S_ISREG(st.mode) && st.size == strlen(HELLO),
		"mtime=%u size=%llu errno=%d", st.mtime, (unsigned long long)st.size, errno);
	vol_digest("hello", MNT "/hello", 0, -1);
	vol_digest("long", MNT "/" LONG_NAME, 0, -1);
	vol_digest("big", MNT "/data/big", 0, -1);
}

static void write_tree(const char *name)
{
	char c[96], path[200];
	struct user_stat64 st;
	snprintf(c, sizeof(c), "%s/mkdir", name);
	ut_case(c, rt_mkdir(MNT "/new", 0755) == 0 && rt_mkdir(MNT "/new/many", 0755) == 0 && rt_mkdir(MNT "/new/sub", 0755) == 0 &&
			   rt_mkdir(MNT "/new", 0755) < 0 && errno == EEXIST,
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/files", name);
	ut_case(c, vol_write_pattern(MNT "/new/file", 5000, 2) == 0 && vol_write_pattern(MNT "/new/big", 262144, 9) == 0 &&
			   vol_holds_pattern(MNT "/new/big", 0, 262144, 9),
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/long-name", name);
	ut_case(c, vol_write_text(MNT "/new/" NEW_LONG, "long\n") == 0 && vol_names_of(MNT "/new") == 5 && vol_has_name(NEW_LONG),
		"names %s errno=%d", vol_text, errno);
	/* Same directory, across directories, and a directory moved under
	 * another ("..", its link counts). */
	snprintf(c, sizeof(c), "%s/renames", name);
	ut_case(c, vol_write_text(MNT "/new/file.tmp", "renamed\n") == 0 && rt_rename(MNT "/new/file.tmp", MNT "/new/renamed") == 0 &&
			   rt_rename(MNT "/data/gone", MNT "/new/moved") == 0 && open(MNT "/data/gone", O_RDONLY, 0) < 0 &&
			   errno == ENOENT,
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/rename-dirs", name);
	ut_case(c, rt_rename(MNT "/new/sub", MNT "/new/sub2") == 0 && rt_rename(MNT "/dir/sub", MNT "/new/sub2/moved-dir") == 0 &&
			   vol_holds_pattern(MNT "/new/sub2/moved-dir/leaf", 0, LEAF_LEN, LEAF_SEED) &&
			   rt_stat(MNT "/new/sub2/moved-dir/..", &st) == 0 && S_ISDIR(st.mode),
		"errno=%d", errno);
	/* A rename over an existing file replaces it. */
	snprintf(c, sizeof(c), "%s/rename-over", name);
	ut_case(c, vol_write_text(MNT "/new/old", "old\n") == 0 && vol_write_text(MNT "/new/newer", "newer\n") == 0 &&
			   rt_rename(MNT "/new/newer", MNT "/new/old") == 0 && vol_holds_text(MNT "/new/old", "newer\n") &&
			   rt_stat(MNT "/new/newer", &st) < 0 && errno == ENOENT,
		"errno=%d", errno);
	int fd = -1;
	snprintf(c, sizeof(c), "%s/truncate", name);
	ut_case(c, vol_write_pattern(MNT "/new/shrunk", 100000, 4) == 0 && (fd = open(MNT "/new/shrunk", O_RDWR, 0)) >= 0 &&
			   ftruncate(fd, 10000) == 0 && rt_stat(MNT "/new/shrunk", &st) == 0 && st.size == 10000,
		"size=%llu errno=%d", (unsigned long long)st.size, errno);
	if (fd >= 0)
		close(fd);
	/* FAT keeps no holes: a write past the end fills the gap with zeros. */
	fd = open(MNT "/new/gap", O_RDWR | O_CREAT | O_TRUNC, 0644);
	int ok = fd >= 0 && blk_put_at(fd, 70000, "end", 3);
	memset(want, 0, PIECE);
	ok = ok && blk_get_at(fd, 65536, got, PIECE) && !memcmp(want, got, PIECE);
	snprintf(c, sizeof(c), "%s/write-past-end", name);
	ut_case(c, ok && rt_stat(MNT "/new/gap", &st) == 0 && st.size == 70003, "size=%llu errno=%d",
		(unsigned long long)st.size, errno);
	if (fd >= 0)
		close(fd);
	ok = 1;
	for (int i = 0; ok && i < MANY; i++) {
		many_name(path, sizeof(path), i);
		ok = vol_write_text(path, "") == 0;
	}
	for (int i = 0; ok && i < MANY; i += 3) {
		many_name(path, sizeof(path), i);
		ok = unlink(path) == 0;
	}
	snprintf(c, sizeof(c), "%s/many-names", name);
	ut_case(c, ok && vol_names_of(MNT "/new/many") == MANY - MANY / 3, "errno=%d", errno);
	snprintf(c, sizeof(c), "%s/remove", name);
	ut_case(c, rt_rmdir(MNT "/dir") == 0 && rt_rmdir(MNT "/new") < 0 && errno == ENOTEMPTY && unlink(MNT "/new/file") == 0 &&
			   vol_write_pattern(MNT "/new/file", 5000, 2) == 0,
		"errno=%d", errno);
	/* FAT has no links. */
	snprintf(c, sizeof(c), "%s/no-links", name);
	ut_case(c, rt_link(MNT "/new/file", MNT "/new/file.link") < 0 && rt_symlink("file", MNT "/new/sl") < 0, "errno=%d", errno);
}

/* After a mount from cold: what the writes left. */
static void check_written(const char *name)
{
	char c[96];
	snprintf(c, sizeof(c), "%s/written", name);
	ut_case(c, vol_holds_pattern(MNT "/new/file", 0, 5000, 2) && vol_holds_pattern(MNT "/new/big", 0, 262144, 9) &&
			   vol_holds_text(MNT "/new/renamed", "renamed\n") && vol_holds_text(MNT "/new/moved", GONE) &&
			   vol_holds_pattern(MNT "/new/shrunk", 0, 10000, 4) && vol_holds_text(MNT "/new/" NEW_LONG, "long\n") &&
			   vol_holds_pattern(MNT "/new/sub2/moved-dir/leaf", 0, LEAF_LEN, LEAF_SEED),
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/names-kept", name);
	ut_case(c, vol_names_of(MNT "/new/many") == MANY - MANY / 3 && !vol_has_name("n000-with-a-longer-name-to-fill-clusters") &&
			   vol_has_name("n001-with-a-longer-name-to-fill-clusters") && vol_has_name("n149-with-a-longer-name-to-fill-clusters"),
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/root-kept", name);
	ut_case(c, vol_names_of(MNT) == 5 && !vol_has_name("dir") && vol_has_name("new"), "names %s errno=%d", vol_text, errno);
	vol_digest("new-big", MNT "/new/big", 0, -1);
}

/* The same volume as msdos: 8.3 names only. */
static void msdos_pass(const char *name)
{
	char c[96];
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/msdos-list", name);
	ut_case(c, n == 5 && has_name_nocase("hello") && has_name_nocase("data") && has_name_nocase("new") &&
			   !vol_has_name(LONG_NAME),
		"n=%d names %s errno=%d", n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/msdos-read", name);
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && vol_holds_pattern(MNT "/data/big", 0, BIG_LEN, BIG_SEED) &&
			   vol_holds_pattern(MNT "/new/big", 0, 262144, 9),
		"errno=%d", errno);
	vol_digest("big", MNT "/data/big", 0, -1);
	snprintf(c, sizeof(c), "%s/msdos-write", name);
	ut_case(c, rt_mkdir(MNT "/dosdir", 0755) == 0 && vol_write_text(MNT "/dosdir/msdos.txt", "eight three\n") == 0 &&
			   rt_rename(MNT "/dosdir/msdos.txt", MNT "/dosdir/renamed.txt") == 0 &&
			   vol_holds_text(MNT "/dosdir/renamed.txt", "eight three\n"),
		"errno=%d", errno);
}

static void rw_one(const char *img, const char *name)
{
	char c[96];
	snprintf(c, sizeof(c), "%s/mount", name);
	int ok = mount_image(img, "vfat", 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		read_tree(name);
		write_tree(name);
		snprintf(c, sizeof(c), "%s/umount", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
		vol_detach(0);
	}
	snprintf(c, sizeof(c), "%s/mount-again", name);
	ok = ok && mount_image(img, "vfat", 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		check_written(name);
		unmount_image();
	}
	snprintf(c, sizeof(c), "%s/mount-msdos", name);
	ok = ok && mount_image(img, "msdos", 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		msdos_pass(name);
		snprintf(c, sizeof(c), "%s/umount-msdos", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
		vol_detach(0);
	}
	snprintf(c, sizeof(c), "%s/send", name);
	ut_case(c, vol_send(name, img) == 0, "errno=%d", errno);
}

/* Zeros written to path until the volume is full: the bytes written, and
 * the errno of the write that stopped (0 if none did). Large writes first,
 * then sector-sized ones: a write fails whole when a page it covers cannot
 * get all its clusters, which can leave a few clusters free behind it. */
static long fill(const char *path, int *err)
{
	*err = 0;
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0) {
		*err = errno;
		return -1;
	}
	memset(vol_buf, 0, VOL_CHUNK);
	long total = 0;
	size_t chunk = VOL_CHUNK;
	while (total <= (1L << 30)) {
		long n = write(fd, vol_buf, chunk);
		if (n < 0 && errno == ENOSPC && chunk > 512) {
			chunk = 512;
			continue;
		}
		if (n <= 0) {
			*err = n < 0 ? errno : 0;
			break;
		}
		total += n;
	}
	close(fd);
	return total;
}

static void full_one(const char *img, const char *name)
{
	char c[96], tag[96];
	struct user_statfs sf;
	struct user_stat64 st;
	snprintf(c, sizeof(c), "%s/mount", name);
	int ok = mount_image(img, "vfat", 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (!ok)
		return;
	unsigned long before = rt_statfs(MNT, &sf) == 0 ? sf.bfree : 0;
	snprintf(c, sizeof(c), "%s/small-file", name);
	ut_case(c, vol_write_pattern(MNT "/small", 3000, 5) == 0 && rt_mkdir(MNT "/d", 0755) == 0, "errno=%d", errno);
	int err;
	long total = fill(MNT "/fill", &err);
	snprintf(c, sizeof(c), "%s/enospc", name);
	ut_case(c, total > 0 && err == ENOSPC && rt_statfs(MNT, &sf) == 0 && sf.bfree == 0 && sf.bavail == 0,
		"total=%ld errno=%d bfree=%u before=%lu", total, err, sf.bfree, before);
	snprintf(c, sizeof(c), "%s/size-as-written", name);
	ut_case(c, rt_stat(MNT "/fill", &st) == 0 && st.size == (uint64_t)total, "size=%llu total=%ld",
		(unsigned long long)st.size, total);
	/* Nothing more goes in: a new file's data, a directory's first cluster. */
	snprintf(c, sizeof(c), "%s/still-full", name);
	int r1 = vol_write_pattern(MNT "/more", 5000, 6), e1 = errno;
	int r2 = rt_mkdir(MNT "/d2", 0755), e2 = errno;
	ut_case(c, r1 < 0 && e1 == ENOSPC && r2 < 0 && e2 == ENOSPC && vol_holds_pattern(MNT "/small", 0, 3000, 5), "r=%d/%d errno=%d/%d",
		r1, r2, e1, e2);
	unlink(MNT "/more");
	snprintf(c, sizeof(c), "%s/umount", name);
	ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	vol_detach(0);
	snprintf(c, sizeof(c), "%s/full-after-mount", name);
	ok = mount_image(img, "vfat", 0) == 0;
	ut_case(c, ok && rt_statfs(MNT, &sf) == 0 && sf.bfree == 0 && rt_stat(MNT "/fill", &st) == 0 &&
			   st.size == (uint64_t)total && vol_holds_pattern(MNT "/small", 0, 3000, 5),
		"bfree=%u size=%llu errno=%d", sf.bfree, (unsigned long long)st.size, errno);
	if (ok)
		unmount_image();
	snprintf(tag, sizeof(tag), "%s-full", name);
	snprintf(c, sizeof(c), "%s/send-full", name);
	ut_case(c, vol_send(tag, img) == 0, "errno=%d", errno);
	/* The space comes back. */
	ok = mount_image(img, "vfat", 0) == 0;
	snprintf(c, sizeof(c), "%s/freed", name);
	ut_case(c, ok && unlink(MNT "/fill") == 0 && rt_statfs(MNT, &sf) == 0 && sf.bfree + 8 >= before &&
			   vol_write_pattern(MNT "/d/after", 20000, 8) == 0 && vol_holds_pattern(MNT "/d/after", 0, 20000, 8),
		"bfree=%u before=%lu errno=%d", sf.bfree, before, errno);
	if (ok)
		unmount_image();
	snprintf(c, sizeof(c), "%s/send", name);
	ut_case(c, vol_send(name, img) == 0, "errno=%d", errno);
}

static void walk_one(const char *img, const char *name)
{
	static const char *const types[] = {"vfat", "msdos"};
	char c[96];
	int refuse = !strncmp(name, "refuse-", 7);
	for (unsigned i = 0; i < 2; i++) {
		int r = mount_image(img, types[i], 0);
		int e = errno;
		snprintf(c, sizeof(c), "%s/%s-mount", name, types[i]);
		ut_case(c, refuse ? r < 0 : 1, "mounted errno=%d", e);
		if (r == 0) {
			int n = vol_walk(MNT, 0);
			/* A write on a damaged volume must fail cleanly or land inside it. */
			vol_write_pattern(MNT "/written", 3000, 3);
			printf("%s: %s mounted, %d names walked\n", name, types[i], n);
			snprintf(c, sizeof(c), "%s/%s-umount", name, types[i]);
			ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
			vol_detach(0);
		} else {
			printf("%s: %s mount refused, errno %d\n", name, types[i], e);
		}
	}
}

int main(void)
{
	const char *step = getenv("fatstep");
	ut_begin("fat_fs_test");
	ut_case("prepare", vol_prepare() == 0, "errno=%d", errno);
	if (step && !strcmp(step, "rw"))
		vol_each_image(rw_one);
	else if (step && !strcmp(step, "full"))
		vol_each_image(full_one);
	else if (step && !strcmp(step, "walk"))
		vol_each_image(walk_one);
	else
		ut_case("step", 0, "fatstep=%s", step ? step : "(none)");
	ut_finish();
}
