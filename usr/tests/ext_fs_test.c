/* ext2 and ext3 volumes from user space (tests/guest/ext*.test,
 * images made by the host's mke2fs; see scripts/volumes.py). extstep (the
 * environment) picks the step:
 *   rw       every /vol/NAME.img in turn: bound to /dev/loop0, mounted,
 *            its tree listed and read against the contents the tests give
 *            it, written (files, directories, hard and symbolic links,
 *            renames, a sparse large file, a truncation, many names, deep
 *            directories, extended attributes on ext3), mounted again and
 *            read back, unmounted and sent to the host as "UFILE NAME"
 *   crash    boot 1 of the crash form: a child writes and syncs files on
 *            the ext3 volume /vol/crash.img while the parent copies the
 *            backing file, which goes to the host as "UFILE crash"
 *   recover  boot 2: the copy mounted (journal recovery), every file a
 *            whole prefix of what was written, the synced ones whole;
 *            unmounted and sent as "UFILE recovered"
 *   root     as /sbin/init of a root file system on /dev/ram0 (and as
 *            /orvanerc of an initrd, which keeps the RAM disk as the
 *            root): the root's type, its tree read, a file written, the
 *            root remounted read-only and /dev/ram0 sent as "UFILE root"
 *   grow     every /vol/NAME.img, an ext3 volume smaller than its image:
 *            mounted, grown on line to extgrow blocks (group extend), a
 *            file that needs the new blocks written and read back after a
 *            fresh mount, then sent as "UFILE NAME"
 *   walk     every /vol/NAME.img, a damaged image: mounted (NAME starting
 *            "refuse-" must be refused) and, when mounted, every name
 *            walked, read and listed, then unmounted; the kernel must
 *            neither crash nor read outside the volume
 * The image name picks the type and options: "ext2..." or "ext3..."
 * (ext3 mounts with user_xattr), "...-journal", "-ordered", "-writeback"
 * choose the data mode. */
#include <orvane/abi/ext3.h>
#include "vol.h"
#include "rt_proc.h"

#define MNT "/mnt"
#define PIECE 4096

static unsigned char want[PIECE], got[PIECE];

/* The tree the tests populate each volume with (volume-tree lines). */
#define HELLO "hello, disk\n"
#define LEAF_LEN 3000
#define LEAF_SEED 21
#define BIG_LEN 300000
#define BIG_SEED 22
#define GONE "moved away\n"

/* The sparse file's pieces: direct, indirect, double and (1 KB blocks)
 * triple indirect blocks. */
static const long large_at[] = {0, 200L << 10, 5L << 20, 70L << 20};
#define LARGE_SIZE ((70L << 20) + PIECE)
#define MANY 300
#define DEEP 16

static const char *fs_of(const char *name) { return !strncmp(name, "ext3", 4) ? "ext3" : "ext2"; }

static void opts_of(const char *name, char *out, size_t n)
{
	const char *mode = ks_strstr(name, "-journal")	 ? ",data=journal"
			   : ks_strstr(name, "-ordered") ? ",data=ordered"
			   : ks_strstr(name, "-writeback") ? ",data=writeback"
							   : "";
	snprintf(out, n, "%s%s", strcmp(fs_of(name), "ext3") ? "" : "user_xattr", mode);
	if (out[0] == ',')
		memmove(out, out + 1, strlen(out));
}

static int mount_image(const char *img, const char *name, unsigned long flags)
{
	char opts[64];
	opts_of(name, opts, sizeof(opts));
	if (vol_attach(0, img))
		return -1;
	return rt_mount("/dev/loop0", MNT, fs_of(name), flags, opts);
}

static int write_large(const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	int ok = fd >= 0;
	for (unsigned i = 0; ok && i < sizeof(large_at) / sizeof(large_at[0]); i++) {
		struct vol_pattern p;
		vol_pattern_start(&p, 30 + i);
		vol_pattern_fill(&p, want, PIECE);
		ok = blk_put_at(fd, large_at[i], want, PIECE);
	}
	return fd >= 0 && !close(fd) && ok ? 0 : -1;
}

static int large_holds(const char *path)
{
	struct user_stat64 st;
	int fd = open(path, O_RDONLY, 0);
	int ok = fd >= 0 && rt_stat(path, &st) == 0 && st.size == (uint64_t)LARGE_SIZE;
	for (unsigned i = 0; ok && i < sizeof(large_at) / sizeof(large_at[0]); i++) {
		struct vol_pattern p;
		vol_pattern_start(&p, 30 + i);
		vol_pattern_fill(&p, want, PIECE);
		ok = blk_get_at(fd, large_at[i], got, PIECE) && !memcmp(want, got, PIECE);
	}
	/* A hole reads as zeros. */
	memset(want, 0, PIECE);
	ok = ok && blk_get_at(fd, 1L << 20, got, PIECE) && !memcmp(want, got, PIECE);
	if (fd >= 0)
		close(fd);
	return ok;
}

static void deep_path(char *out, size_t n, int levels)
{
	size_t at = (size_t)snprintf(out, n, MNT "/new");
	for (int i = 0; i < levels && at + 3 < n; i++)
		at += (size_t)snprintf(out + at, n - at, "/d");
}

/* What the tree must show, before and after the writes. */
static void read_tree(const char *name)
{
	char c[96];
	int n = vol_names_of(MNT);
	snprintf(c, sizeof(c), "%s/list-root", name);
	ut_case(c, n >= 5 && vol_has_name("hello") && vol_has_name("dir") && vol_has_name("data") && vol_has_name("link") &&
			   vol_has_name("lost+found"),
		"n=%d names %s errno=%d", n, vol_text, errno);
	snprintf(c, sizeof(c), "%s/read", name);
	ut_case(c, vol_holds_text(MNT "/hello", HELLO) && vol_holds_pattern(MNT "/dir/a/b/c/leaf", 0, LEAF_LEN, LEAF_SEED) &&
			   vol_holds_pattern(MNT "/data/big", 0, BIG_LEN, BIG_SEED),
		"errno=%d", errno);
	char target[64];
	long len = rt_readlink(MNT "/link", target, sizeof(target) - 1);
	struct user_stat64 st;
	snprintf(c, sizeof(c), "%s/links", name);
	ut_case(c, len == 5 && !memcmp(target, "hello", 5) && rt_stat(MNT "/data/big-too", &st) == 0 && st.nlink == 2,
		"len=%ld nlink=%u errno=%d", len, st.nlink, errno);
	vol_digest("hello", MNT "/hello", 0, -1);
	vol_digest("big", MNT "/data/big", 0, -1);
}

static void write_tree(const char *name)
{
	char c[96], path[200], path2[200];
	struct user_stat64 st;
	snprintf(c, sizeof(c), "%s/mkdir", name);
	ut_case(c, rt_mkdir(MNT "/new", 0755) == 0 && rt_mkdir(MNT "/new/many", 0755) == 0, "errno=%d", errno);
	snprintf(c, sizeof(c), "%s/files", name);
	ut_case(c, vol_write_pattern(MNT "/new/file", 5000, 2) == 0 && vol_write_pattern(MNT "/new/big", 262144, 9) == 0,
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/hard-link", name);
	ut_case(c, rt_link(MNT "/new/file", MNT "/new/file.link") == 0 && rt_stat(MNT "/new/file", &st) == 0 && st.nlink == 2,
		"nlink=%u errno=%d", st.nlink, errno);
	/* A fast link (in the inode) and a slow one (in a block). */
	char longer[201];
	memset(longer, 'x', 200);
	longer[200] = 0;
	snprintf(c, sizeof(c), "%s/symlinks", name);
	ut_case(c, rt_symlink("file", MNT "/new/short") == 0 && rt_symlink(longer, MNT "/new/long") == 0 &&
			   rt_readlink(MNT "/new/long", path, sizeof(path)) == 200 && !memcmp(path, longer, 200),
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/renames", name);
	ut_case(c, vol_write_text(MNT "/new/file.tmp", "renamed\n") == 0 &&
			   rt_rename(MNT "/new/file.tmp", MNT "/new/renamed") == 0 &&
			   rt_rename(MNT "/data/gone", MNT "/new/moved") == 0 && open(MNT "/data/gone", O_RDONLY, 0) < 0 &&
			   errno == ENOENT,
		"errno=%d", errno);
	snprintf(c, sizeof(c), "%s/large", name);
	ut_case(c, write_large(MNT "/new/large") == 0 && large_holds(MNT "/new/large"), "errno=%d", errno);
	int fd = -1;
	snprintf(c, sizeof(c), "%s/truncate", name);
	ut_case(c, vol_write_pattern(MNT "/new/shrunk", 100000, 4) == 0 && (fd = open(MNT "/new/shrunk", O_RDWR, 0)) >= 0 &&
			   ftruncate(fd, 10000) == 0,
		"errno=%d", errno);
	if (fd >= 0)
		close(fd);
	int ok = 1;
	for (int i = 0; ok && i < MANY; i++) {
		snprintf(path, sizeof(path), MNT "/new/many/n%03d-with-a-longer-name-to-fill-blocks", i);
		ok = vol_write_text(path, "") == 0;
	}
	for (int i = 0; ok && i < MANY; i += 3) {
		snprintf(path, sizeof(path), MNT "/new/many/n%03d-with-a-longer-name-to-fill-blocks", i);
		ok = unlink(path) == 0;
	}
	snprintf(c, sizeof(c), "%s/many-names", name);
	ut_case(c, ok && vol_names_of(MNT "/new/many") == MANY - (MANY + 2) / 3, "errno=%d", errno);
	ok = 1;
	for (int i = 1; ok && i <= DEEP; i++) {
		deep_path(path, sizeof(path), i);
		ok = rt_mkdir(path, 0755) == 0;
	}
	deep_path(path, sizeof(path), DEEP);
	snprintf(path2, sizeof(path2), "%s/bottom", path);
	snprintf(c, sizeof(c), "%s/deep", name);
	ut_case(c, ok && vol_write_text(path2, "deep\n") == 0 && vol_holds_text(path2, "deep\n"), "errno=%d", errno);
	snprintf(c, sizeof(c), "%s/remove", name);
	ut_case(c, unlink(MNT "/dir/a/b/c/leaf") == 0 && rt_rmdir(MNT "/dir/a/b/c") == 0 && rt_rmdir(MNT "/dir") < 0 &&
			   errno == ENOTEMPTY,
		"errno=%d", errno);
	if (!strcmp(fs_of(name), "ext3")) {
		char big[300];
		memset(big, 'v', sizeof(big));
		long n = -1;
		ok = vol_setxattr(MNT "/new/file", "user.colour", "blue", 4, 0) == 0 &&
		     vol_setxattr(MNT "/new/file", "user.big", big, sizeof(big), 0) == 0 &&
		     vol_setxattr(MNT "/new/file", "user.gone", "x", 1, 0) == 0 && vol_removexattr(MNT "/new/file", "user.gone") == 0;
		ok = ok && (n = vol_getxattr(MNT "/new/file", "user.colour", vol_text, sizeof(vol_text))) == 4 && !memcmp(vol_text, "blue", 4);
		snprintf(c, sizeof(c), "%s/xattr", name);
		ut_case(c, ok && vol_listxattr(MNT "/new/file", vol_text, sizeof(vol_text)) == 21 &&
				   vol_getxattr(MNT "/new/file", "user.gone", vol_text, sizeof(vol_text)) < 0 && errno == ENODATA,
			"n=%ld errno=%d", n, errno);
	}
}

/* After a mount from cold: what the writes left. */
static void check_written(const char *name)
{
	char c[96];
	struct user_stat64 st;
	snprintf(c, sizeof(c), "%s/written", name);
	ut_case(c, vol_holds_pattern(MNT "/new/file", 0, 5000, 2) && vol_holds_pattern(MNT "/new/file.link", 0, 5000, 2) &&
			   vol_holds_pattern(MNT "/new/big", 0, 262144, 9) && vol_holds_text(MNT "/new/renamed", "renamed\n") &&
			   vol_holds_text(MNT "/new/moved", GONE) && vol_holds_pattern(MNT "/new/shrunk", 0, 10000, 4) &&
			   large_holds(MNT "/new/large"),
		"errno=%d", errno);
	char target[16];
	long len = rt_readlink(MNT "/new/short", target, sizeof(target));
	snprintf(c, sizeof(c), "%s/symlink-kept", name);
	ut_case(c, SC2(SYS_lstat64, MNT "/new/short", &st) == 0 && S_ISLNK(st.mode) && len == 4 && !memcmp(target, "file", 4),
		"len=%ld errno=%d", len, errno);
	snprintf(c, sizeof(c), "%s/names-kept", name);
	ut_case(c, vol_names_of(MNT "/new/many") == MANY - (MANY + 2) / 3 && !vol_has_name("n000-with-a-longer-name-to-fill-blocks") &&
			   vol_has_name("n001-with-a-longer-name-to-fill-blocks"),
		"errno=%d", errno);
	if (!strcmp(fs_of(name), "ext3")) {
		long n = vol_getxattr(MNT "/new/file", "user.big", vol_text, sizeof(vol_text));
		snprintf(c, sizeof(c), "%s/xattr-kept", name);
		ut_case(c, n == 300 && vol_text[0] == 'v' && vol_text[299] == 'v', "n=%ld errno=%d", n, errno);
	}
	vol_digest("new-big", MNT "/new/big", 0, -1);
}

static void rw_one(const char *img, const char *name)
{
	char c[96];
	snprintf(c, sizeof(c), "%s/mount", name);
	int ok = mount_image(img, name, 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		read_tree(name);
		write_tree(name);
		snprintf(c, sizeof(c), "%s/umount", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	}
	/* Unbound whatever happened: the next image needs the device. */
	vol_detach(0);
	snprintf(c, sizeof(c), "%s/mount-again", name);
	ok = ok && mount_image(img, name, 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		check_written(name);
		snprintf(c, sizeof(c), "%s/umount-again", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	}
	vol_detach(0);
	snprintf(c, sizeof(c), "%s/send", name);
	ut_case(c, vol_send(name, img) == 0, "errno=%d", errno);
}

/* More than the volume holds before it grows. */
#define GROW_FILE (5600L * 1024)

static void grow_one(const char *img, const char *name)
{
	char c[96];
	const char *blocks = getenv("extgrow");
	uint32_t want = 0;
	for (const char *d = blocks ? blocks : ""; *d >= '0' && *d <= '9'; d++)
		want = want * 10 + (uint32_t)(*d - '0');
	snprintf(c, sizeof(c), "%s/mount", name);
	int ok = mount_image(img, name, 0) == 0;
	ut_case(c, ok, "errno=%d", errno);
	if (ok) {
		int fd = open(MNT, O_RDONLY, 0);
		snprintf(c, sizeof(c), "%s/group-extend", name);
		ut_case(c, fd >= 0 && rt_ioctl(fd, EXT3_IOC_GROUP_EXTEND, &want) == 0, "errno=%d", errno);
		if (fd >= 0)
			close(fd);
		snprintf(c, sizeof(c), "%s/write-grown", name);
		ut_case(c, vol_write_pattern(MNT "/grown", GROW_FILE, 41) == 0, "errno=%d", errno);
		snprintf(c, sizeof(c), "%s/umount", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	}
	vol_detach(0);
	snprintf(c, sizeof(c), "%s/read-grown", name);
	ok = ok && mount_image(img, name, 0) == 0;
	ut_case(c, ok && vol_holds_pattern(MNT "/grown", 0, GROW_FILE, 41), "errno=%d", errno);
	if (ok)
		rt_umount(MNT);
	vol_detach(0);
	snprintf(c, sizeof(c), "%s/send", name);
	ut_case(c, vol_send(name, img) == 0, "errno=%d", errno);
}

/* The crash writer: files w/fNNN of 8 KB of the pattern of NNN, each
 * synced, its number reported on the pipe once synced. */
#define CRASH_FILE 8192
#define CRASH_SYNCED 20
/* A bound on the files, so that a slow copy cannot let the writer fill the
 * journal (a checkpoint would rewrite metadata in place mid-copy). */
#define CRASH_MAX 60

static void crash_writer(int report)
{
	char path[64];
	for (unsigned i = 0; i < CRASH_MAX; i++) {
		snprintf(path, sizeof(path), MNT "/w/f%04u", i);
		if (vol_write_pattern(path, CRASH_FILE, i + 1))
			_exit(2);
		int fd = open(path, O_RDONLY, 0);
		if (fd < 0 || rt_fsync(fd))
			_exit(3);
		close(fd);
		write(report, &i, sizeof(i));
	}
	/* Done before the copy ended: it waits for the kill like a writer cut off. */
	for (;;)
		vol_sleep_ms(1000);
}

static void crash_step(void)
{
	int fds[2];
	/* Committed metadata reaches its home blocks only through a checkpoint
	 * (the writer's CRASH_MAX small transactions stay far inside the
	 * journal) or the flusher's age rule, pushed past the test: nothing
	 * after the journal is rewritten in place while the copy runs (see
	 * ext3_crash.test). */
	ut_case("no-aged-writeback", ks_write_file("/proc/sys/vm/dirty_expire_centisecs", "360000\n", 7) == 7,
		"errno=%d", errno);
	ut_case("mount", mount_image("/vol/crash.img", "ext3-crash", 0) == 0 && rt_mkdir(MNT "/w", 0755) == 0, "errno=%d",
		errno);
	ut_case("pipe", pipe(fds) == 0, "errno=%d", errno);
	int pid = fork();
	if (pid == 0)
		crash_writer(fds[1]);
	/* A writer that dies early ends the reads below. */
	close(fds[1]);
	unsigned synced = 0, last = 0;
	while (synced < CRASH_SYNCED && read(fds[0], &last, sizeof(last)) == sizeof(last))
		synced = last + 1;
	/* The writer goes on while the copy is taken. */
	long n = vol_copy("/vol/crash.img", "/tmp/copy.img");
	kill(pid, SIGKILL);
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("copy-in-flight", n > 0 && synced >= CRASH_SYNCED && WIFSIGNALED(st), "n=%ld synced=%u st=%#x", n, synced, st);
	ut_case("send", vol_send("crash", "/tmp/copy.img") == 0, "errno=%d", errno);
}

static void recover_step(void)
{
	ut_case("mount-recovers", mount_image("/vol/crash.img", "ext3-crash", 0) == 0, "errno=%d", errno);
	char path[64];
	int whole = 0, bad = -1;
	for (unsigned i = 0; bad < 0; i++) {
		struct user_stat64 st;
		snprintf(path, sizeof(path), MNT "/w/f%04u", i);
		if (rt_stat(path, &st)) {
			if (i < CRASH_SYNCED)
				bad = (int)i;
			break;
		}
		/* Ordered data: a size never covers blocks that were not written. */
		if (!vol_holds_pattern(path, 0, (long)st.size, i + 1) || (i < CRASH_SYNCED && st.size != CRASH_FILE))
			bad = (int)i;
		whole += st.size == CRASH_FILE;
	}
	ut_case("files-whole", bad < 0 && whole >= CRASH_SYNCED, "bad file %d, %d whole", bad, whole);
	ut_case("umount", rt_umount(MNT) == 0 && vol_detach(0) == 0, "errno=%d", errno);
	ut_case("send", vol_send("recovered", "/vol/crash.img") == 0, "errno=%d", errno);
}

/* The root on /dev/ram0: its type from extfs. */
static void root_step(void)
{
	const char *fs = getenv("extfs") ? getenv("extfs") : "ext3";
	char want_line[32];
	snprintf(want_line, sizeof(want_line), " / %s ", fs);
	ks_read_file("/proc/mounts", vol_text, sizeof(vol_text));
	ut_case("root-type", ks_strstr(vol_text, want_line) != 0, "mounts '%s'", vol_text);
	ut_case("read", vol_holds_text("/hello", HELLO) && vol_holds_pattern("/data/big", 0, BIG_LEN, BIG_SEED), "errno=%d", errno);
	ut_case("write", vol_write_pattern("/written", 3000, 5) == 0 && vol_sync() == 0, "errno=%d", errno);
	ut_case("remount-ro", rt_mount("/dev/root", "/", fs, MS_REMOUNT | MS_RDONLY, 0) == 0, "errno=%d", errno);
	ut_case("read-only", open("/other", O_WRONLY | O_CREAT, 0644) < 0 && errno == EROFS, "errno=%d", errno);
	ut_case("send", vol_send("root", "/dev/ram0") == 0, "errno=%d", errno);
}

/* /orvanerc of an initrd: the RAM disk stays the root (0x100: 1:0). */
static void rc_step(void)
{
	ks_mkdir("/proc", 0555);
	int ok = ks_mount("proc", "/proc", "proc") == 0;
	ok = ok && ks_write_file("/proc/sys/kernel/real-root-dev", "256\n", 4) == 4;
	ut_case("real-root-dev", ok, "errno=%d", errno);
	rt_umount("/proc");
}

static void walk_one(const char *img, const char *name)
{
	char c[96];
	int refuse = !strncmp(name, "refuse-", 7);
	const char *type = refuse ? name + 7 : name;
	int r = mount_image(img, type, 0);
	int e = errno;
	snprintf(c, sizeof(c), "%s/mount", name);
	ut_case(c, refuse ? r < 0 : 1, "mounted errno=%d", e);
	if (r == 0) {
		int n = vol_walk_with(MNT, 0, VOL_WALK_XATTRS);
		printf("%s: mounted, %d names walked\n", name, n);
		snprintf(c, sizeof(c), "%s/umount", name);
		ut_case(c, rt_umount(MNT) == 0, "errno=%d", errno);
	} else {
		printf("%s: mount refused, errno %d\n", name, e);
	}
	vol_detach(0);
}

int main(void)
{
	const char *step = getenv("extstep");
	const char *me = rt_argc > 0 ? rt_argv[0] : "";
	size_t len = strlen(me);
	int rc = len >= 8 && !strcmp(me + len - 8, "orvanerc");
	ut_begin(rc ? "ext_fs_rc" : "ext_fs_test");
	if (rc) {
		/* The boot starts the script with the init thread's descriptors,
		 * none yet: the script opens the initrd's console itself. */
		if (write(1, "", 0) < 0) {
			int fd = open("/dev/console", O_RDWR, 0);
			if (fd >= 0) {
				SC1(SYS_dup, fd);
				SC1(SYS_dup, fd);
			}
		}
		rc_step();
		ut_finish();
	}
	/* On a root of the volume's own, the nodes go on a tmpfs. */
	if (step && !strcmp(step, "root")) {
		ks_mkdir("/dev", 0755);
		ks_mount("tmpfs", "/dev", "tmpfs");
	}
	ut_case("prepare", vol_prepare() == 0, "errno=%d", errno);
	if (step && !strcmp(step, "rw"))
		vol_each_image(rw_one);
	else if (step && !strcmp(step, "crash"))
		crash_step();
	else if (step && !strcmp(step, "recover"))
		recover_step();
	else if (step && !strcmp(step, "root"))
		root_step();
	else if (step && !strcmp(step, "grow"))
		vol_each_image(grow_one);
	else if (step && !strcmp(step, "walk"))
		vol_each_image(walk_one);
	else
		ut_case("step", 0, "extstep=%s", step ? step : "(none)");
	ut_finish();
}
