/* A CD-ROM drive on the test image's scripted SCSI host (tests/target/scsi_sim_host.cpp,
 * booted with scsi_sim.cdroms=1, the drive at id 0): sr0 shows up as a
 * removable CD; the ISO image /vol/disc.img (made by the host at test time)
 * goes in as a new disc through the host's debugfs files and reads back
 * whole through /dev/sr0 with the host's digest and the target store's
 * CRC; it mounts as iso9660 and its files read back; the tray opening is
 * seen (drive status, opens refused), and a second disc's contents, not the
 * first's cached blocks, are what reads return afterwards. */
#include "vol.h"
#include "rt_ksysfs.h"
#include <orvane/abi/cdrom.h>

#define CTL "/sys/kernel/debug/scsi_sim"
#define DISC "/sys/kernel/debug/scsi_sim_disc"
#define IMAGE "/vol/disc.img"
#define MNT "/mnt"

static int ctl(const char *cmd) { return ks_write_file(CTL, cmd, strlen(cmd)) == (long)strlen(cmd); }

/* The value after "name " in the control file. */
static unsigned long ctl_value(const char *name)
{
	static char text[1024];
	char key[32];
	text[0] = '\n';
	if (ks_read_file(CTL, text + 1, sizeof(text) - 1) < 0)
		return ~0ul;
	snprintf(key, sizeof(key), "\n%s ", name);
	const char *p = ks_strstr(text, key);
	if (!p)
		return ~0ul;
	unsigned long v = 0;
	for (p += strlen(key); *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (unsigned long)(*p - '0');
	return v;
}

static int wait_path(const char *path, long ms)
{
	char t[64];
	for (long waited = 0; ks_read_file(path, t, sizeof(t)) < 0; waited += 100) {
		if (waited >= ms)
			return 0;
		vol_sleep_ms(100);
	}
	return 1;
}

/* Copies len bytes of fd (or the pattern of seed when fd < 0) into the disc. */
static int load_disc(int fd, long len, uint32_t seed)
{
	int out = open(DISC, O_WRONLY, 0);
	if (out < 0)
		return 0;
	struct vol_pattern p;
	vol_pattern_start(&p, seed);
	int ok = 1;
	for (long done = 0; ok && done < len;) {
		long n = len - done < VOL_CHUNK ? len - done : VOL_CHUNK;
		if (fd >= 0)
			ok = read(fd, vol_buf, (size_t)n) == n;
		else
			vol_pattern_fill(&p, vol_buf, (size_t)n);
		ok = ok && write(out, vol_buf, (size_t)n) == n;
		done += n;
	}
	close(out);
	return ok;
}

/* A new disc of blocks 2048-byte blocks: the tray opens, the contents go
 * in, the tray closes. */
static int change_disc(int fd, long blocks, uint32_t seed)
{
	char cmd[64];
	snprintf(cmd, sizeof(cmd), "insert 0 0 %ld", blocks);
	return ctl("disc 0 0") && ctl("eject 0 0") && load_disc(fd, blocks * 2048, seed) && ctl(cmd);
}

/* The store's CRC of the disc's first blocks, as the host computes it. */
static unsigned long store_crc(long blocks)
{
	char cmd[64];
	snprintf(cmd, sizeof(cmd), "crc 0 0 0 %ld", blocks);
	return ctl(cmd) ? ctl_value("crc") : ~0ul;
}

static int file_is(const char *path, const char *want)
{
	char got[64];
	long n = ks_read_file(path, got, sizeof(got));
	return n == (long)strlen(want) && !memcmp(got, want, (size_t)n);
}

int main(void)
{
	char text[4096];
	ut_begin("sr_sim_test");
	int ok = vol_prepare() == 0 && ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);

	ut_case("sr0-appears", wait_path("/sys/block/sr0/size", 20000), "no /sys/block/sr0");
	/* Removable, and marked as a CD (with the disk's up flag). */
	ut_case("sr0-removable", ks_file_is("/sys/block/sr0/removable", "1\n"), "errno=%d", errno);
	ut_case("sr0-is-a-cd", ks_file_is("/sys/block/sr0/capability", "19\n"), "errno=%d", errno);
	long n = ks_read_file("/proc/scsi/scsi", text, sizeof(text));
	ut_case("proc-scsi-lists", n > 0 && ks_strstr(text, "Model: SIMCDROM") && ks_strstr(text, "Type:   CD-ROM"),
		"got '%s'", n > 0 ? text : "");
	ut_case("node", vol_node("sr0") == 0, "errno=%d", errno);

	/* The image, as the drive's new disc. */
	int img = open(IMAGE, O_RDONLY, 0);
	long size = img >= 0 ? lseek(img, 0, SEEK_END) : -1;
	ok = size > 0 && size % 2048 == 0 && lseek(img, 0, SEEK_SET) == 0;
	ut_case("image", ok, "size %ld errno=%d", size, errno);
	long blocks = ok ? size / 2048 : 0;
	ok = ok && change_disc(img, blocks, 0);
	ut_case("disc-in", ok, "errno=%d", errno);

	int fd = open("/dev/sr0", O_RDONLY, 0);
	ut_case("open", fd >= 0, "errno=%d", errno);
	snprintf(text, sizeof(text), "%ld\n", blocks * 4);
	ut_case("size-of-disc", ks_file_is("/sys/block/sr0/size", text), "want %s", text);
	uint32_t image_crc = 0, disc_crc = 0;
	unsigned long got = 0, image_got = 0;
	ok = vol_crc_fd(img, 0, -1, &image_crc, &image_got) == 0 && vol_crc_fd(fd, 0, -1, &disc_crc, &got) == 0;
	ut_case("reads-whole-disc", ok && got == (unsigned long)size && disc_crc == image_crc,
		"read %lu of %ld, crc %x image %x errno=%d", got, size, disc_crc, image_crc, errno);
	unsigned long sc = store_crc(blocks);
	ut_case("store-digest", sc == image_crc, "store %lx image %x", sc, image_crc);
	vol_digest("disc", "/dev/sr0", 0, -1);
	int status = fd >= 0 ? rt_ioctl(fd, CDROM_DRIVE_STATUS, (void *)(long)CDSLOT_CURRENT) : -1;
	ut_case("drive-status-ok", status == CDSTAT_DISC_OK, "status %d errno=%d", status, errno);
	if (fd >= 0)
		close(fd);
	close(img);

	/* The disc as a file system. */
	ok = rt_mount("/dev/sr0", MNT, "iso9660", MS_RDONLY, 0) == 0;
	ut_case("mount-iso", ok, "errno=%d", errno);
	ut_case("hello", ok && file_is(MNT "/hello", "hello, disc\n"), "errno=%d", errno);
	ok = ok && vol_digest("data", MNT "/dir/data", 0, -1) == 0;
	ut_case("data-digest", ok, "errno=%d", errno);
	ut_case("umount", rt_umount(MNT) == 0, "errno=%d", errno);

	/* The tray opens under an open file: the drive says so, reads (past
	 * the page cache) fail, and a blocking open finds no disc. */
	fd = open("/dev/sr0", O_RDONLY | O_NONBLOCK | O_DIRECT, 0);
	ut_case("open-nonblocking", fd >= 0, "errno=%d", errno);
	ctl("eject 0 0");
	status = rt_ioctl(fd, CDROM_DRIVE_STATUS, (void *)(long)CDSLOT_CURRENT);
	ut_case("drive-status-open", status == CDSTAT_TRAY_OPEN, "status %d errno=%d", status, errno);
	static unsigned char one[4096] __attribute__((aligned(4096)));
	ok = lseek(fd, 16 * 2048, SEEK_SET) == 16 * 2048 && read(fd, one, sizeof(one)) < 0;
	ut_case("read-without-disc-fails", ok, "errno=%d", errno);
	close(fd);
	fd = open("/dev/sr0", O_RDONLY, 0);
	ut_case("open-without-disc-refused", fd < 0 && errno == ENOMEDIUM, "fd=%d errno=%d", fd, errno);
	if (fd >= 0)
		close(fd);

	/* A second disc: its own blocks come back, not the first disc's. */
	ok = change_disc(-1, 256, 77);
	ut_case("second-disc-in", ok, "errno=%d", errno);
	fd = open("/dev/sr0", O_RDONLY, 0);
	ok = fd >= 0 && vol_crc_fd(fd, 0, -1, &disc_crc, &got) == 0;
	sc = store_crc(256);
	ut_case("second-disc-reads", ok && got == 256 * 2048 && disc_crc == sc, "read %lu crc %x store %lx errno=%d",
		got, disc_crc, sc, errno);
	ut_case("second-disc-size", ks_file_is("/sys/block/sr0/size", "1024\n"), "errno=%d", errno);
	if (fd >= 0)
		close(fd);
	vol_digest("second", "/dev/sr0", 0, -1);

	ut_finish();
}
