/* A disk on the test image's scripted SCSI host (tests/target/scsi_sim_host.cpp,
 * booted with scsi_sim.disks=1): it shows up as sda with the partitions of
 * blk_image.h, data written through a partition lands in the target's store
 * at the partition's offset (its CRC32 there matches), reads survive a
 * medium error (failed once, then fine), a unit attention and a busy
 * target, a command that never completes is recovered by the error handler
 * with a reset, /proc/scsi/scsi lists the disk and adds and removes a second
 * one, and the disk vanishing under an open file gives errors, not a hang. */
#include "rt_ksysfs.h"
#include "rt_scsi_sim.h"
#include "rt_blk.h"


static unsigned char buf[16384] __attribute__((aligned(4096)));
static unsigned char back[16384] __attribute__((aligned(4096)));

/* A direct read of the disk's bytes, so every call reaches the target. */
static int direct_read(int fd, long off, void *to, unsigned long n)
{
	return lseek(fd, off, SEEK_SET) == off && read(fd, to, n) == (long)n;
}

int main(void)
{
	char text[4096];
	ut_begin("scsi_sim_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
		      ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", mounted, "errno=%d", errno);

	ut_case("sda-appears", sim_wait_path("/sys/block/sda/size", 1, 20000), "no /sys/block/sda");
	ut_case("sda-size", ks_file_is("/sys/block/sda/size", "8192\n"), "errno=%d", errno);
	ut_case("partitions", ks_file_is("/sys/block/sda/sda1/start", "2048\n") &&
				      ks_file_is("/sys/block/sda/sda1/size", "2048\n") &&
				      ks_file_is("/sys/block/sda/sda2/start", "4096\n") &&
				      ks_file_is("/sys/block/sda/sda5/start", "6144\n") &&
				      ks_file_is("/sys/block/sda/sda6/size", "1024\n"),
		"errno=%d", errno);
	long n = ks_read_file("/proc/scsi/scsi", text, sizeof(text));
	ut_case("proc-scsi-lists", n > 0 && ks_strstr(text, "Host: scsi") &&
					   ks_strstr(text, "Channel: 00 Id: 00 Lun: 00") &&
					   ks_strstr(text, "Vendor: ORVANE   Model: SIMDISK          Rev: 0001") &&
					   ks_strstr(text, "Type:   Direct-Access"),
		"got '%s'", n > 0 ? text : "");

	ut_case("mknod", rt_mknod("/dev/sda", S_IFBLK | 0600, USER_MKDEV(8, 0)) == 0 &&
				 rt_mknod("/dev/sda1", S_IFBLK | 0600, USER_MKDEV(8, 1)) == 0,
		"errno=%d", errno);
	int p1 = open("/dev/sda1", O_RDWR, 0);
	int disk = open("/dev/sda", O_RDONLY | O_DIRECT, 0);
	ut_case("open", p1 >= 0 && disk >= 0, "p1=%d disk=%d errno=%d", p1, disk, errno);

	/* Written through sda1 at byte 4096: sectors 2056..2087 of the disk. */
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 29 + 7);
	int ok = blk_put_at(p1, 4096, buf, sizeof(buf)) && rt_fsync(p1) == 0;
	ut_case("write-partition", ok, "errno=%d", errno);
	sim_ctl("crc 0 0 2056 32");
	unsigned long want = sim_crc32(buf, sizeof(buf)), got = sim_ctl_value("crc");
	ut_case("store-digest", got == want, "store %lx, written %lx", got, want);
	ok = direct_read(disk, 2056 * 512, back, sizeof(back));
	ut_case("read-back-digest", ok && sim_crc32(back, sizeof(back)) == want, "ok=%d errno=%d", ok, errno);

	/* A medium error fails the read once; the next one is clean. */
	sim_ctl("check 0 0 28 3 0x11 0 1");
	int bad = direct_read(disk, 2056 * 512, back, 4096);
	int bad_errno = errno;
	ok = direct_read(disk, 2056 * 512, back, 4096);
	ut_case("medium-error-once", !bad && ok && sim_crc32(back, 4096) == sim_crc32(buf, 4096), "bad=%d errno=%d ok=%d",
		bad, bad_errno, ok);
	/* A unit attention and a busy target are retried by the mid-layer. */
	sim_ctl("check 0 0 any 6 0x29 0 1");
	sim_ctl("status 0 0 28 8 2");
	unsigned long reads = sim_ctl_value("read10");
	memset(back, 0, sizeof(back));
	ok = direct_read(disk, 2056 * 512, back, sizeof(back));
	ut_case("retried-through-attention-and-busy", ok && sim_crc32(back, sizeof(back)) == want &&
							     sim_ctl_value("read10") >= reads + 3,
		"ok=%d errno=%d reads %lu -> %lu", ok, errno, reads, sim_ctl_value("read10"));

	/* A host error and a full task set are retried too. */
	sim_ctl("hosterr 0 0 28 7 1");
	sim_ctl("status 0 0 28 0x28 1");
	reads = sim_ctl_value("read10");
	memset(back, 0, sizeof(back));
	ok = direct_read(disk, 2056 * 512, back, sizeof(back));
	ut_case("retried-through-host-error-and-queue-full", ok && sim_crc32(back, sizeof(back)) == want &&
								    sim_ctl_value("read10") >= reads + 3,
		"ok=%d errno=%d reads %lu -> %lu", ok, errno, reads, sim_ctl_value("read10"));

	/* A read that never completes: the error handler aborts it (refused
	 * here) and resets the unit, then the read is retried. */
	ks_write_file("/sys/block/sda/device/timeout", "3", 1);
	sim_ctl("abort 0 0 fail");
	sim_ctl("timeout 0 0 28 1");
	memset(back, 0, sizeof(back));
	ok = direct_read(disk, 2056 * 512, back, sizeof(back));
	ut_case("timeout-recovered-by-reset", ok && sim_crc32(back, sizeof(back)) == want && sim_ctl_value("aborts") >= 1 &&
						       sim_ctl_value("device_resets") + sim_ctl_value("bus_resets") +
								       sim_ctl_value("host_resets") >= 1 &&
						       sim_ctl_value("held") == 0,
		"ok=%d errno=%d aborts=%lu resets=%lu/%lu/%lu", ok, errno, sim_ctl_value("aborts"),
		sim_ctl_value("device_resets"), sim_ctl_value("bus_resets"), sim_ctl_value("host_resets"));
	sim_ctl("abort 0 0 ok");

	/* A second disk added and removed through /proc/scsi/scsi. */
	char add[64], del[64];
	unsigned long host = sim_ctl_value("host");
	snprintf(add, sizeof(add), "scsi add-single-device %lu 0 1 0", host);
	snprintf(del, sizeof(del), "scsi remove-single-device %lu 0 1 0", host);
	long addn = (long)strlen(add), deln = (long)strlen(del);
	ok = sim_ctl("add 1 0") && ks_write_file("/proc/scsi/scsi", add, (size_t)addn) == addn;
	ut_case("add-single-device", ok && sim_wait_path("/sys/block/sdb/size", 1, 10000), "ok=%d errno=%d", ok, errno);
	n = ks_read_file("/proc/scsi/scsi", text, sizeof(text));
	ut_case("proc-scsi-second", n > 0 && ks_strstr(text, "Id: 01 Lun: 00"), "got '%s'", n > 0 ? text : "");
	ok = ks_write_file("/proc/scsi/scsi", del, (size_t)deln) == deln;
	ut_case("remove-single-device", ok && sim_wait_path("/sys/block/sdb", 0, 10000), "ok=%d errno=%d", ok, errno);
	ok = ks_write_file("/proc/scsi/scsi", del, (size_t)deln) < 0;
	ut_case("remove-missing-refused", ok, "errno=%d", errno);

	/* The disk goes away while its files are open. */
	ok = sim_ctl("gone 0 0");
	ut_case("gone", ok && sim_wait_path("/sys/block/sda", 0, 10000), "ok=%d errno=%d", ok, errno);
	int r1 = direct_read(disk, 0, back, 4096);
	int w1 = blk_put_at(p1, 0, buf, 4096) && rt_fsync(p1) == 0;
	ut_case("io-after-removal-fails", !r1 && !w1, "r=%d w=%d errno=%d", r1, w1, errno);
	ut_case("close-after-removal", close(p1) == 0 && close(disk) == 0, "errno=%d", errno);
	n = ks_read_file("/proc/scsi/scsi", text, sizeof(text));
	ut_case("proc-scsi-forgets", n >= 0 && !ks_strstr(text, "Id: 00 Lun: 00"), "got '%s'", n > 0 ? text : "");
	ut_finish();
}
