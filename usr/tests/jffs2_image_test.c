/* jffs2 on the board's flash with the host on the other side; jstep (the
 * environment) picks the step:
 *   image    the "Tally Data" partition holds an image the host made:
 *            it mounts, its directories list as the host made them
 *            ("JLIST PATH: NAMES" lines the test expects) and the files
 *            named in jdigest (commas) send their digests; then files are
 *            written, renamed and deleted for the host to read after the
 *            run
 *   crash    on an erased partition, files are written and synced; then
 *            the writing goes on, unsynced, until the host stops the board
 *            after "JWRITING"
 *   recover  a mount of what the crash left: every synced file whole */
#include "rt.h"
#include "rt_dir.h"
#include "rt_tmpfs.h"
#include "vol.h"

#define DEV "mtd1"
#define DIR "/flash"

/* The files the crash step syncs: length and pattern seed of sN. */
static const struct {
	long len;
	uint32_t seed;
} synced[] = {{100, 21}, {4096, 22}, {10000, 23}, {70000, 24}, {1, 25}};

/* Writes the pattern to path and syncs it: 0 or -1 with errno. */
static int put_synced(const char *path, long len, uint32_t seed)
{
	if (vol_write_pattern(path, len, seed))
		return -1;
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	int r = rt_fsync(fd);
	close(fd);
	return r;
}

/* 1 when path holds exactly len bytes of the pattern of seed. */
static int holds(const char *path, long len, uint32_t seed)
{
	static unsigned char want[VOL_CHUNK];
	struct vol_pattern p;
	vol_pattern_start(&p, seed);
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long at = 0;
	int ok = 1;
	for (;;) {
		long n = read(fd, vol_buf, VOL_CHUNK);
		if (n <= 0) {
			ok = ok && n == 0;
			break;
		}
		if (at + n > len) {
			ok = 0;
			break;
		}
		vol_pattern_fill(&p, want, (size_t)n);
		if (memcmp(want, vol_buf, (size_t)n))
			ok = 0;
		at += n;
	}
	close(fd);
	return ok && at == len;
}

static void list(const char *path)
{
	char full[96], names[600];
	snprintf(full, sizeof(full), DIR "%s", path);
	int n = dir_list(full, names, sizeof(names));
	if (n < 0)
		printf("JLIST %s: errno=%d\n", path, errno);
	else
		printf("JLIST %s: %s\n", path, names);
}

static void image_step(void)
{
	char path[96];
	ut_case("mount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	list("/");
	list("/d");
	const char *names = getenv("jdigest");
	while (names && *names) {
		const char *end = strchr(names, ',');
		size_t n = end ? (size_t)(end - names) : strlen(names);
		char tag[64];
		if (n >= sizeof(tag))
			n = sizeof(tag) - 1;
		memcpy(tag, names, n);
		tag[n] = 0;
		snprintf(path, sizeof(path), DIR "/%s", tag);
		ut_case("digest", vol_digest(tag, path, 0, -1) == 0, "%s: errno=%d", tag, errno);
		names = end ? end + 1 : "";
	}
	/* What the host reads back after the run. */
	ut_case("write_w1", put_synced(DIR "/w1", 3000, 11) == 0, "errno=%d", errno);
	ut_case("write_w2", put_synced(DIR "/w2", 200, 12) == 0, "errno=%d", errno);
	ut_case("rename", rt_rename(DIR "/w2", DIR "/w3") == 0, "errno=%d", errno);
	ut_case("write_gone", put_synced(DIR "/gone", 500, 13) == 0, "errno=%d", errno);
	ut_case("unlink", unlink(DIR "/gone") == 0, "errno=%d", errno);
	ut_case("write_over", put_synced(DIR "/small", 700, 14) == 0, "errno=%d", errno);
	ut_case("umount", rt_umount(DIR) == 0, "errno=%d", errno);
	ut_case("remount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	ut_case("read_w1", holds(DIR "/w1", 3000, 11), "contents differ");
	ut_case("read_w3", holds(DIR "/w3", 200, 12), "contents differ");
	ut_case("read_small", holds(DIR "/small", 700, 14), "contents differ");
	ut_case("umount2", rt_umount(DIR) == 0, "errno=%d", errno);
}

static void crash_step(void)
{
	char path[64];
	ut_case("mount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	for (unsigned i = 0; i < sizeof(synced) / sizeof(synced[0]); i++) {
		snprintf(path, sizeof(path), DIR "/s%u", i);
		ut_case("write_synced", put_synced(path, synced[i].len, synced[i].seed) == 0, "%s: errno=%d", path,
			errno);
	}
	/* The report goes out before the host may stop the board. */
	int pid = fork();
	if (pid == 0)
		ut_finish();
	int status;
	waitpid(pid, &status, 0);
	for (unsigned i = 0;; i++) {
		snprintf(path, sizeof(path), DIR "/u%u", i % 8);
		vol_write_pattern(path, 20000 + (long)i * 3000, 100 + i);
		if (i == 1)
			printf("JWRITING\n");
	}
}

static void recover_step(void)
{
	char path[64];
	ut_case("mount", rt_mount(DEV, DIR, "jffs2", 0, 0) == 0, "errno=%d", errno);
	for (unsigned i = 0; i < sizeof(synced) / sizeof(synced[0]); i++) {
		snprintf(path, sizeof(path), DIR "/s%u", i);
		ut_case("synced", holds(path, synced[i].len, synced[i].seed), "%s differs", path);
	}
	/* Still writable after the cut. */
	ut_case("write_after", put_synced(DIR "/after", 5000, 31) == 0, "errno=%d", errno);
	ut_case("read_after", holds(DIR "/after", 5000, 31), "contents differ");
	ut_case("umount", rt_umount(DIR) == 0, "errno=%d", errno);
}

int main(void)
{
	const char *step = getenv("jstep");
	ut_begin("jffs2_image_test");
	rt_mkdir(DIR, 0755);
	if (step && !strcmp(step, "image"))
		image_step();
	else if (step && !strcmp(step, "crash"))
		crash_step();
	else if (step && !strcmp(step, "recover"))
		recover_step();
	else
		ut_case("step", 0, "jstep=%s", step ? step : "(none)");
	ut_finish();
}
