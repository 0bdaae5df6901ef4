/* tmpfs through real system calls: a mount with block and inode limits
 * that runs out cleanly, files read back, links, renames and statistics,
 * and shared anonymous memory seen by parent and child after fork. */
#include "rt_tmpfs.h"

/* The mount point that limits() creates and names() and holes() go on using. PAGE is also the
   block size that the counts below assume. */
#define MNT "/tmpfs"
#define PAGE 4096

/* Returns how many whole pages were written, stopping at the first short or failed write, so a
   full mount shows up as a smaller count with errno still set by write. Page number and seed both
   shift the pattern: byte 0 of page 2 with seed 1 is 2 * 31 + 1 = 63, so a page swapped with its
   neighbour or with another file's is noticed. */
static int fill(int fd, int pages, int seed)
{
	char buf[PAGE];
	for (int p = 0; p < pages; p++) {
		for (int i = 0; i < PAGE; i++)
			buf[i] = (char)(p * 31 + i * 7 + seed);
		long n = write(fd, buf, PAGE);
		if (n != PAGE)
			return p;
	}
	return pages;
}

/* Gives 1 only if the file holds exactly this many pages of the pattern: the last read must return
   0, so a file that is too long fails as well. A failed open counts as a mismatch. */
static int check(const char *path, int pages, int seed)
{
	char buf[PAGE];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	int ok = 1;
	for (int p = 0; p < pages && ok; p++) {
		ok = read(fd, buf, PAGE) == PAGE;
		for (int i = 0; i < PAGE && ok; i++)
			ok = buf[i] == (char)(p * 31 + i * 7 + seed);
	}
	ok = ok && read(fd, buf, PAGE) == 0;
	close(fd);
	return ok;
}

/* Drops the clean page cache when the kernel offers it; tmpfs pages are
 * the files themselves and must survive it. */
static void drop_caches(void)
{
	/* Results are ignored here: /proc may already exist or be mounted, and without the drop_caches
	   file the callers' checks simply run with the cache left as it was. */
	rt_mkdir("/proc", 0555);
	rt_mount("proc", "/proc", "proc", 0, 0);
	int fd = open("/proc/sys/vm/drop_caches", O_WRONLY, 0);
	if (fd >= 0) {
		write(fd, "3\n", 2);
		close(fd);
	}
}

/* Leaves the mount in the state the later functions count from: only /a with its 3 pages, 32
   blocks and 8 inodes. */
static void limits(void)
{
	struct user_statfs st;
	int ok = rt_mkdir(MNT, 0755) == 0 && rt_mount("tmpfs", MNT, "tmpfs", 0, "size=64k,nr_inodes=8,mode=750") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	/* 64k is 16 blocks of 4096 bytes, and the root directory already takes one of the 8 inodes,
	   hence 7 free. */
	ok = rt_statfs(MNT, &st) == 0 && st.type == TMPFS_MAGIC && st.bsize == PAGE && st.blocks == 16 &&
	     st.bfree == 16 && st.files == 8 && st.ffree == 7 && st.namelen == 255;
	ut_case("statfs", ok, "type=%x blocks=%u bfree=%u files=%u ffree=%u errno=%d", st.type, st.blocks, st.bfree,
		st.files, st.ffree, errno);
	struct user_stat64 sb;
	/* mode=750 is read as octal. The empty root has size 40; names() expects 60 for a directory
	   with one entry. */
	ok = rt_stat(MNT, &sb) == 0 && (sb.mode & 07777) == 0750 && sb.size == 40;
	ut_case("root-mode", ok, "mode=%o size=%u", sb.mode, (unsigned)sb.size);

	int fd = open(MNT "/a", O_RDWR | O_CREAT, 0644);
	ok = fd >= 0 && fill(fd, 3, 1) == 3 && close(fd) == 0;
	ut_case("write", ok, "errno=%d", errno);
	drop_caches();
	/* sb.blocks counts 512-byte units, 8 to a page, so 3 pages make 24. */
	ok = check(MNT "/a", 3, 1) && rt_stat(MNT "/a", &sb) == 0 && sb.size == 3 * PAGE && sb.blocks == 24;
	ut_case("read-back", ok, "size=%u blocks=%u", (unsigned)sb.size, (unsigned)sb.blocks);

	/* 13 blocks are left: the 14th page does not fit. */
	fd = open(MNT "/big", O_RDWR | O_CREAT, 0644);
	int got = fd >= 0 ? fill(fd, 20, 2) : -1;
	/* Saved before close and statfs, either of which could change errno. */
	int err = errno;
	close(fd);
	ok = got == 13 && err == ENOSPC && rt_statfs(MNT, &st) == 0 && st.bfree == 0 && st.bavail == 0 &&
	     check(MNT "/big", 13, 2);
	ut_case("enospc-blocks", ok, "pages=%d errno=%d bfree=%u", got, err, st.bfree);
	ok = check(MNT "/a", 3, 1);
	ut_case("others-intact", ok, "");
	fd = open(MNT "/big", O_RDWR, 0);
	/* Cutting 13 pages to one gives back 12. */
	ok = fd >= 0 && ftruncate(fd, PAGE) == 0 && close(fd) == 0 && rt_statfs(MNT, &st) == 0 && st.bfree == 12;
	ut_case("truncate-frees", ok, "bfree=%u errno=%d", st.bfree, errno);
	ok = unlink(MNT "/big") == 0 && rt_statfs(MNT, &st) == 0 && st.bfree == 13 && st.ffree == 6;
	ut_case("unlink-frees", ok, "bfree=%u ffree=%u errno=%d", st.bfree, st.ffree, errno);

	/* Root and a hold two of the eight inodes. */
	char name[32];
	int made = 0;
	for (; made < 10; made++) {
		snprintf(name, sizeof(name), MNT "/n%d", made);
		fd = open(name, O_RDWR | O_CREAT, 0644);
		if (fd < 0)
			break;
		close(fd);
	}
	err = errno;
	/* The files n0 to n5 use up the six free inodes, and the seventh open ends the loop with made
	   at 6. */
	ok = made == 6 && err == ENOSPC && rt_statfs(MNT, &st) == 0 && st.ffree == 0;
	ut_case("enospc-inodes", ok, "made=%d errno=%d ffree=%u", made, err, st.ffree);
	/* A hard link is charged against the inode limit although it adds no new inode, so it fails
	   while ffree is 0. */
	ok = rt_link(MNT "/a", MNT "/a2") < 0 && errno == ENOSPC;
	ut_case("link-takes-inode", ok, "errno=%d", errno);
	for (int i = 0; i < made; i++) {
		snprintf(name, sizeof(name), MNT "/n%d", i);
		unlink(name);
	}
	ok = rt_statfs(MNT, &st) == 0 && st.ffree == 6;
	ut_case("inodes-back", ok, "ffree=%u", st.ffree);

	/* A limit below the two inodes in use is refused. The second remount names only the size: 32 -
	   3 gives 29 free blocks, and the inode limit stays 8. */
	ok = rt_mount("tmpfs", MNT, "tmpfs", MS_REMOUNT, "nr_inodes=1") < 0 && errno == EINVAL &&
	     rt_mount("tmpfs", MNT, "tmpfs", MS_REMOUNT, "size=128k") == 0 && rt_statfs(MNT, &st) == 0 &&
	     st.blocks == 32 && st.bfree == 29 && st.files == 8;
	ut_case("remount", ok, "blocks=%u bfree=%u files=%u errno=%d", st.blocks, st.bfree, st.files, errno);
}

static void names(void)
{
	struct user_stat64 sb;
	struct user_statfs st;
	int ok = rt_link(MNT "/a", MNT "/a2") == 0 && check(MNT "/a2", 3, 1) && rt_stat(MNT "/a", &sb) == 0 &&
		 sb.nlink == 2 && rt_statfs(MNT, &st) == 0 && st.ffree == 5;
	ut_case("link", ok, "nlink=%u ffree=%u errno=%d", sb.nlink, st.ffree, errno);

	char buf[200], target[150];
	memset(target, 'x', sizeof(target) - 1);
	target[sizeof(target) - 1] = 0;
	/* Preset so that the message shows -1 for a readlink the && chain never reached. */
	long n1 = -1, n2 = -1;
	ok = rt_symlink("a", MNT "/s") == 0 && (n1 = rt_readlink(MNT "/s", buf, sizeof(buf))) == 1 && buf[0] == 'a' &&
	     check(MNT "/s", 3, 1) && rt_symlink(target, MNT "/long") == 0 &&
	     (n2 = rt_readlink(MNT "/long", buf, sizeof(buf))) == (long)strlen(target) && !memcmp(buf, target, n2);
	ut_case("symlink", ok, "short=%ld long=%ld errno=%d", n1, n2, errno);

	ok = rt_mkdir(MNT "/d", 0755) == 0 && rt_rename(MNT "/a2", MNT "/d/b") == 0 && check(MNT "/d/b", 3, 1) &&
	     open(MNT "/a2", O_RDONLY, 0) < 0 && errno == ENOENT && rt_stat(MNT "/d", &sb) == 0 && sb.size == 60;
	ut_case("rename", ok, "dsize=%u errno=%d", (unsigned)sb.size, errno);
	/* /d still holds b here, which makes the first rename fail. The second moves b out over the
	   symlink, and /d is then empty for the rmdir below. */
	ok = rt_mkdir(MNT "/e", 0755) == 0 && rt_rename(MNT "/e", MNT "/d") < 0 && errno == ENOTEMPTY &&
	     rt_rename(MNT "/d/b", MNT "/s") == 0 && rt_stat(MNT "/s", &sb) == 0 && (sb.mode & 0170000) == 0100000;
	ut_case("rename-over", ok, "errno=%d", errno);
	/* /s is by now the second link to the inode of /a, so removing it brings nlink back to 1. */
	ok = unlink(MNT "/s") == 0 && unlink(MNT "/long") == 0 && rt_rmdir(MNT "/d") == 0 && rt_rmdir(MNT "/e") == 0 &&
	     rt_stat(MNT "/a", &sb) == 0 && sb.nlink == 1 && rt_statfs(MNT, &st) == 0 && st.ffree == 6;
	ut_case("remove", ok, "nlink=%u ffree=%u errno=%d", sb.nlink, st.ffree, errno);
}

/* One byte far into an empty file: one data page and the index pages
 * that offset needs; the hole before it reads as zeros and costs nothing. */
static void holes(void)
{
	struct user_statfs st0, st;
	struct user_stat64 sb;
	char buf[PAGE];
	int fd = open(MNT "/h", O_RDWR | O_CREAT, 0644);
	/* st0 is taken before the write and is the baseline for the rest of the function. The three
	   pages charged are one of data and two of index, again 24 units of 512 bytes. */
	int ok = fd >= 0 && rt_statfs(MNT, &st0) == 0 && lseek(fd, 10 << 20, 0) == 10 << 20 && write(fd, "x", 1) == 1 &&
		 rt_stat(MNT "/h", &sb) == 0 && sb.size == (10 << 20) + 1 && sb.blocks == 24 && rt_statfs(MNT, &st) == 0 &&
		 st.bfree == st0.bfree - 3;
	ut_case("far-write", ok, "size=%u blocks=%u bfree=%u->%u errno=%d", (unsigned)sb.size, (unsigned)sb.blocks,
		st0.bfree, st.bfree, errno);
	/* Filled with ones, so a read that left the buffer untouched would not pass for zeros. */
	memset(buf, 1, sizeof(buf));
	int zeros = lseek(fd, 5 << 20, 0) == 5 << 20 && read(fd, buf, PAGE) == PAGE;
	for (int i = 0; i < PAGE && zeros; i++)
		zeros = buf[i] == 0;
	/* Starts two bytes before the written one, so only 3 bytes remain up to the end of the file.
	   The unchanged bfree shows that reading the hole allocated nothing. */
	ok = zeros && lseek(fd, (10 << 20) - 2, 0) == (10 << 20) - 2 && read(fd, buf, PAGE) == 3 && buf[0] == 0 &&
	     buf[2] == 'x' && rt_statfs(MNT, &st) == 0 && st.bfree == st0.bfree - 3;
	ut_case("hole-reads-zero", ok, "zeros=%d bfree=%u errno=%d", zeros, st.bfree, errno);

	/* A shared mapping of the file writes through to what read sees. */
	char *m = mmap(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	ok = m != MAP_FAILED && m[0] == 0;
	if (ok) {
		memcpy(m + 100, "mapped", 6);
		munmap(m, PAGE);
		ok = lseek(fd, 100, 0) == 100 && read(fd, buf, 6) == 6 && !memcmp(buf, "mapped", 6);
	}
	ut_case("file-map-shared", ok, "errno=%d", errno);
	close(fd);
	/* Everything must come back, including the page that the store through the mapping added at
	   the start of the file. */
	ok = unlink(MNT "/h") == 0 && rt_statfs(MNT, &st) == 0 && st.bfree == st0.bfree;
	ut_case("far-unlink", ok, "bfree=%u errno=%d", st.bfree, errno);
}

/* The child sees the parent's data and the parent the child's. */
static void shared_anonymous(void)
{
	enum { pages = 3 };
	unsigned *m = mmap(0, pages * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (m == MAP_FAILED) {
		ut_case("shared-anon-map", 0, "errno=%d", errno);
		return;
	}
	/* m counts 4-byte words, so PAGE / 4 is the first word of the second page. */
	int zero = m[0] == 0 && m[PAGE / 4] == 0 && m[2 * PAGE / 4] == 0;
	m[0] = 0x1234;
	int pid = fork();
	if (pid == 0) {
		int seen = m[0] == 0x1234;
		m[PAGE / 4] = 0xbeef;
		m[2 * PAGE / 4 + 5] = 0xcafe;
		/* Status 3 tells the parent that its store made before the fork was not seen. */
		_exit(seen ? 0 : 3);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	/* The child's words are read only after waitpid has returned, when its stores are done. A
	   failed fork gives pid -1 and fails the case. */
	int ok = zero && pid > 0 && w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0 && m[PAGE / 4] == 0xbeef &&
		 m[2 * PAGE / 4 + 5] == 0xcafe;
	ut_case("shared-anon-fork", ok, "zero=%d status=0x%x m1=%x errno=%d", zero, st, m[PAGE / 4], errno);
	ok = munmap(m, pages * PAGE) == 0;
	ut_case("shared-anon-unmap", ok, "errno=%d", errno);
}

int main(void)
{
	ut_begin("tmpfs_test");
	/* The order matters: limits() makes the mount and /a, names() relies on both and removes what
	   it adds, and holes() needs free blocks there. */
	limits();
	names();
	holes();
	shared_anonymous();
	ut_finish();
}
