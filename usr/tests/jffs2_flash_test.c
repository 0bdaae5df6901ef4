/* jffs2 on the board's flash (QEMU's CFI chip): the "Tally Data"
 * partition, erased as a new chip comes, mounts (jffs2 writes its clean
 * markers); files written, renamed, linked and deleted read back
 * the same after an unmount and a new mount; filling the partition ends
 * in ENOSPC and deleting makes room again. */
#include "rt.h"
#include "rt_tmpfs.h"
#include "rt_sync.h"

#define DEV "mtd1"
#define DIR "/flash"

static char buf[70000];

static void fill(char *p, size_t n, unsigned seed)
{
	uint32_t x = seed * 2654435761u + 7;
	for (size_t i = 0; i < n; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		p[i] = (char)x;
	}
}

/* Writes n pattern bytes to path and syncs: 0, or the errno of the failure. */
static int put(const char *path, size_t n, unsigned seed)
{
	fill(buf, n, seed);
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return errno;
	size_t done = 0;
	int err = 0;
	while (done < n) {
		long w = write(fd, buf + done, n - done);
		if (w <= 0) {
			err = w < 0 ? errno : EIO;
			break;
		}
		done += (size_t)w;
	}
	if (!err && rt_fsync(fd) < 0)
		err = errno;
	close(fd);
	return err;
}

/* 1 when path holds exactly the n pattern bytes of seed. */
static int same(const char *path, size_t n, unsigned seed)
{
	static char want[70000];
	fill(want, n, seed);
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	size_t got = 0;
	for (;;) {
		long r = read(fd, buf + got, sizeof(buf) - got);
		if (r <= 0)
			break;
		got += (size_t)r;
	}
	close(fd);
	return got == n && !memcmp(buf, want, n);
}

int main(void)
{
	char name[64], link[64];
	ut_begin("jffs2_flash_test");
	rt_mkdir(DIR, 0755);
	ut_case("mount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	ut_case("write_a", put(DIR "/a", 10000, 1) == 0, "errno=%d", errno);
	ut_case("write_b", put(DIR "/b", 123, 2) == 0, "errno=%d", errno);
	ut_case("mkdir", rt_mkdir(DIR "/d", 0755) == 0, "errno=%d", errno);
	ut_case("write_c", put(DIR "/d/c", 50000, 3) == 0, "errno=%d", errno);
	ut_case("rename", rt_rename(DIR "/b", DIR "/d/b2") == 0, "errno=%d", errno);
	ut_case("link", rt_link(DIR "/d/c", DIR "/c2") == 0, "errno=%d", errno);
	ut_case("symlink", rt_symlink("d/c", DIR "/sl") == 0, "errno=%d", errno);
	ut_case("unlink", unlink(DIR "/a") == 0, "errno=%d", errno);
	ut_case("umount", rt_umount(DIR) == 0, "errno=%d", errno);

	ut_case("remount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	ut_case("read_c", same(DIR "/d/c", 50000, 3), "contents differ");
	ut_case("read_b2", same(DIR "/d/b2", 123, 2), "contents differ");
	ut_case("read_link", same(DIR "/c2", 50000, 3), "contents differ");
	long n = rt_readlink(DIR "/sl", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	ut_case("readlink", n == 3 && !strcmp(link, "d/c"), "got %ld '%s'", n, link);
	ut_case("gone_a", open(DIR "/a", O_RDONLY, 0) < 0 && errno == ENOENT, "errno=%d", errno);
	ut_case("gone_b", open(DIR "/b", O_RDONLY, 0) < 0 && errno == ENOENT, "errno=%d", errno);

	/* Full, then empty again, twice: the collector gives the space back. */
	for (int round = 0; round < 2; round++) {
		int files = 0, err = 0;
		for (; files < 64; files++) {
			snprintf(name, sizeof(name), DIR "/fill%d", files);
			err = put(name, 65536, 100 + (unsigned)files);
			if (err)
				break;
		}
		snprintf(name, sizeof(name), "full%d", round);
		ut_case(name, err == ENOSPC && files > 8, "files=%d err=%d", files, err);
		int bad = 0;
		for (int i = 0; i <= files && i < 64; i++) {
			snprintf(name, sizeof(name), DIR "/fill%d", i);
			if (unlink(name) < 0 && i < files)
				bad++;
		}
		snprintf(name, sizeof(name), "emptied%d", round);
		ut_case(name, !bad, "%d unlinks failed", bad);
	}
	ut_case("survivor", same(DIR "/d/c", 50000, 3), "contents differ");
	ut_case("write_after", put(DIR "/after", 30000, 9) == 0, "errno=%d", errno);
	ut_case("umount2", rt_umount(DIR) == 0, "errno=%d", errno);
	ut_case("remount2", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	ut_case("read_after", same(DIR "/after", 30000, 9), "contents differ");
	ut_case("read_c_again", same(DIR "/d/c", 50000, 3), "contents differ");
	ut_finish();
}
