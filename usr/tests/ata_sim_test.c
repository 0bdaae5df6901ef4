/* A disk behind the test image's ATA host (tests/target/ata_sim_host.cpp,
 * booted with ata_sim.disks=1): the ext2 image /vol/disk.img (made by the
 * host at test time) goes into the channel's disk through debugfs, the port
 * is attached and probed, and the disk appears as sda through the ATA
 * library's SCSI translation; it reads back whole with the host's digest,
 * mounts, gives its files back, takes new ones that survive a fresh mount,
 * and goes back to the host (which checks it with e2fsck). */
#include "vol.h"
#include "rt_ksysfs.h"
#include "rt_scsi_sim.h"

#define CTL "/sys/kernel/debug/ata_sim"
#define DISK "/sys/kernel/debug/ata_sim_disk"
#define IMAGE "/vol/disk.img"
#define MNT "/mnt"

static int ctl(const char *cmd) { return ks_write_file(CTL, cmd, strlen(cmd)) == (long)strlen(cmd); }

static int load_disk(int fd, long len)
{
	int out = open(DISK, O_WRONLY, 0);
	if (out < 0)
		return 0;
	int ok = 1;
	for (long done = 0; ok && done < len;) {
		long n = len - done < VOL_CHUNK ? len - done : VOL_CHUNK;
		ok = read(fd, vol_buf, (size_t)n) == n && write(out, vol_buf, (size_t)n) == n;
		done += n;
	}
	close(out);
	return ok;
}

int main(void)
{
	char text[4096];
	ut_begin("ata_sim_test");
	int ok = vol_prepare() == 0 && ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);

	int img = open(IMAGE, O_RDONLY, 0);
	long size = img >= 0 ? lseek(img, 0, SEEK_END) : -1;
	ok = size > 0 && size % 512 == 0 && lseek(img, 0, SEEK_SET) == 0;
	ut_case("image", ok, "size %ld errno=%d", size, errno);
	ut_case("disk-loaded", ok && load_disk(img, size), "errno=%d", errno);
	close(img);

	ut_case("attach", ctl("attach"), "errno=%d", errno);
	ut_case("attach-once", !ctl("attach") && errno == EBUSY, "errno=%d", errno);
	ut_case("sda-appears", sim_wait_path("/sys/block/sda/size", 1, 30000), "no /sys/block/sda");
	ut_case("sda-size", ks_file_is("/sys/block/sda/size", "8192\n"), "errno=%d", errno);
	long n = ks_read_file("/proc/scsi/scsi", text, sizeof(text));
	ut_case("proc-scsi-ata", n > 0 && ks_strstr(text, "Vendor: ATA") && ks_strstr(text, "Direct-Access"), "got '%s'",
		n > 0 ? text : "");
	ut_case("node", vol_node("sda") == 0, "errno=%d", errno);
	ut_case("loaded-disk-refuses-writes", ks_write_file(DISK, "x", 1) < 0 && errno == EBUSY, "errno=%d", errno);

	/* The whole disk, as the host made it. */
	ut_case("disk-digest", vol_digest("disk", "/dev/sda", 0, size) == 0, "errno=%d", errno);

	ok = rt_mount("/dev/sda", MNT, "ext2", 0, 0) == 0;
	ut_case("mount-ext2", ok, "errno=%d", errno);
	ut_case("hello", ok && vol_holds_text(MNT "/hello", "hello, ata\n"), "got '%s'", vol_text);
	ut_case("data", ok && vol_holds_pattern(MNT "/dir/data", 0, 300000, 5), "errno=%d", errno);
	ok = ok && ks_mkdir(MNT "/new", 0755) == 0 && vol_write_pattern(MNT "/new/file", 200000, 9) == 0 &&
	     vol_write_text(MNT "/new/note", "written through ata\n") == 0 && vol_sync() == 0;
	ut_case("writes", ok, "errno=%d", errno);
	ut_case("umount", rt_umount(MNT) == 0, "errno=%d", errno);

	ok = rt_mount("/dev/sda", MNT, "ext2", MS_RDONLY, 0) == 0;
	ut_case("remount", ok, "errno=%d", errno);
	ut_case("file-survives", ok && vol_holds_pattern(MNT "/new/file", 0, 200000, 9), "errno=%d", errno);
	ut_case("note-survives", ok && vol_holds_text(MNT "/new/note", "written through ata\n"), "got '%s'", vol_text);
	ut_case("umount-again", rt_umount(MNT) == 0, "errno=%d", errno);

	/* The disk's store, read past the ATA road, holds what the road wrote. */
	uint32_t dev_crc = 0, store_crc = 0;
	unsigned long dev_got = 0, store_got = 0;
	int fd = open("/dev/sda", O_RDONLY, 0), st = open(DISK, O_RDONLY, 0);
	ok = fd >= 0 && st >= 0 && vol_crc_fd(fd, 0, size, &dev_crc, &dev_got) == 0 &&
	     vol_crc_fd(st, 0, size, &store_crc, &store_got) == 0;
	ut_case("store-matches", ok && dev_got == (unsigned long)size && store_got == dev_got && dev_crc == store_crc,
		"dev %x/%lu store %x/%lu errno=%d", dev_crc, dev_got, store_crc, store_got, errno);
	if (fd >= 0)
		close(fd);
	if (st >= 0)
		close(st);
	n = ks_read_file(CTL, text, sizeof(text));
	ut_case("commands-counted", n > 0 && ks_strstr(text, "attached 1\n") && !ks_strstr(text, "commands0 0\n"),
		"got '%s'", n > 0 ? text : "");

	ut_case("send", vol_send("final", "/dev/sda") == 0, "errno=%d", errno);
	ut_finish();
}
