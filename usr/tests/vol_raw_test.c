/* The volume test bed with raw blocks, before any disk file system: an
 * image made by mke2fs on the host arrives in the initramfs, is bound to
 * /dev/loop0 and copied into /dev/ram0, reads the same as the host's
 * through each (digests the host compares), takes raw writes, and goes
 * back to the host whole, where e2fsck and byte comparisons judge it.
 *
 * volstep (the environment) picks the step:
 *   raw    the above with /vol/raw.img
 *   crash  boot 1 of the crash form: a child writes /dev/loop0 (bound to
 *          /vol/crash.img) while the parent copies the backing file, and
 *          the copy goes to the host
 *   after  boot 2: the copy came back as /vol/crash.img; its digests, then
 *          the image again for the host's checks */
#include "vol.h"
#include "rt_proc.h"

/* Where the raw writes go: blocks mke2fs left free in the 8 MB image. */
#define RAW_AT (6L << 20)
#define RAW_LEN 65536L
#define RAW_SEED 7
/* The crash writer's area: 16 pieces of 16 KB, written round after round. */
#define CRASH_AT (5L << 20)

static unsigned char want[RAW_LEN], got[RAW_LEN];

static int ext2_magic_at(int fd)
{
	unsigned char m[2];
	return blk_get_at(fd, 1024 + 56, m, 2) && m[0] == 0x53 && m[1] == 0xef;
}

static void raw_step(void)
{
	int r = vol_attach(0, "/vol/raw.img");
	ut_case("attach", r == 0, "errno=%d", errno);
	uint64_t bytes = 0;
	int dev = open("/dev/loop0", O_RDWR, 0);
	ut_case("size", dev >= 0 && rt_ioctl(dev, BLKGETSIZE64, &bytes) == 0 && bytes == (8u << 20),
		"bytes=%llu errno=%d", (unsigned long long)bytes, errno);
	ut_case("magic", dev >= 0 && ext2_magic_at(dev), "errno=%d", errno);
	ut_case("digest-file", vol_digest("file", "/vol/raw.img", 0, -1) == 0, "errno=%d", errno);
	ut_case("digest-device", vol_digest("loop", "/dev/loop0", 0, -1) == 0, "errno=%d", errno);
	ut_case("digest-super", vol_digest("super", "/dev/loop0", 1024, 1024) == 0, "errno=%d", errno);

	/* The same image in the RAM disk. */
	long n = vol_copy("/vol/raw.img", "/dev/ram0");
	ut_case("ram-copy", n == (8L << 20), "n=%ld errno=%d", n, errno);
	ut_case("digest-ram", vol_digest("ram", "/dev/ram0", 0, 8L << 20) == 0, "errno=%d", errno);

	/* Raw writes through the device reach the file and read back. */
	struct vol_pattern p;
	vol_pattern_start(&p, RAW_SEED);
	vol_pattern_fill(&p, want, RAW_LEN);
	int ok = dev >= 0 && blk_put_at(dev, RAW_AT, want, RAW_LEN) && rt_fsync(dev) == 0;
	ut_case("write", ok, "errno=%d", errno);
	ok = blk_get_at(dev, RAW_AT, got, RAW_LEN) && !memcmp(want, got, RAW_LEN);
	ut_case("read-back", ok, "errno=%d", errno);
	int img = open("/vol/raw.img", O_RDONLY, 0);
	ok = img >= 0 && blk_get_at(img, RAW_AT, got, RAW_LEN) && !memcmp(want, got, RAW_LEN);
	ut_case("in-file", ok, "errno=%d", errno);
	if (img >= 0)
		close(img);

	ut_case("send-device", vol_send("disk", "/dev/loop0") == 0, "errno=%d", errno);
	if (dev >= 0)
		close(dev);
	ut_case("detach", vol_detach(0) == 0, "errno=%d", errno);
	ut_case("send-file", vol_send("file", "/vol/raw.img") == 0, "errno=%d", errno);
}

/* Pattern writes, each synced, until the parent has its copy; the
 * rounds done go to the pipe's end at every write. */
static void crash_writer(int report)
{
	int dev = open("/dev/loop0", O_RDWR, 0);
	struct vol_pattern p;
	vol_pattern_start(&p, 11);
	if (dev < 0)
		_exit(1);
	for (unsigned round = 1;; round++) {
		vol_pattern_fill(&p, want, RAW_LEN / 4);
		if (!blk_put_at(dev, CRASH_AT + (round % 16) * (RAW_LEN / 4), want, RAW_LEN / 4) || rt_fsync(dev))
			_exit(2);
		write(report, &round, sizeof(round));
	}
}

static void crash_step(void)
{
	int r = vol_attach(0, "/vol/crash.img");
	ut_case("attach", r == 0, "errno=%d", errno);
	int fds[2];
	ut_case("pipe", pipe(fds) == 0, "errno=%d", errno);
	int pid = fork();
	if (pid == 0)
		crash_writer(fds[1]);
	/* A writer that dies early ends the reads below. */
	close(fds[1]);
	/* The copy starts once the writer is under way. */
	unsigned before = 0, after = 0, round;
	read(fds[0], &before, sizeof(before));
	long n = vol_copy("/vol/crash.img", "/tmp/copy.img");
	kill(pid, SIGKILL);
	while (read(fds[0], &round, sizeof(round)) == sizeof(round))
		after = round;
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("copy", n == (8L << 20), "n=%ld errno=%d", n, errno);
	/* Killed while writing: it was still at work when the copy ended. */
	ut_case("writer-in-flight", w == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL && after > before,
		"w=%d st=%#x rounds %u..%u", w, st, before, after);
	ut_case("send-copy", vol_send("crash", "/tmp/copy.img") == 0, "errno=%d", errno);
	ut_case("detach", vol_detach(0) == 0, "errno=%d", errno);
}

static void after_step(void)
{
	int r = vol_attach(0, "/vol/crash.img");
	ut_case("attach", r == 0, "errno=%d", errno);
	int dev = open("/dev/loop0", O_RDONLY, 0);
	ut_case("magic", dev >= 0 && ext2_magic_at(dev), "errno=%d", errno);
	if (dev >= 0)
		close(dev);
	ut_case("digest-device", vol_digest("loop", "/dev/loop0", 0, -1) == 0, "errno=%d", errno);
	ut_case("detach", vol_detach(0) == 0, "errno=%d", errno);
	ut_case("send", vol_send("again", "/vol/crash.img") == 0, "errno=%d", errno);
}

int main(void)
{
	const char *step = getenv("volstep");
	ut_begin("vol_raw_test");
	ut_case("prepare", vol_prepare() == 0, "errno=%d", errno);
	if (step && !strcmp(step, "raw"))
		raw_step();
	else if (step && !strcmp(step, "crash"))
		crash_step();
	else if (step && !strcmp(step, "after"))
		after_step();
	else
		ut_case("step", 0, "volstep=%s", step ? step : "(none)");
	ut_finish();
}
