/* A mass-storage device read and written from user space through usbfs
 * with Bulk-only commands: for each disk found (dN, in bus and address
 * order), its capacity, the first 64 KB read ("dN-head"), 64 KB of the
 * volume pattern written at 1 MB ("dN-wrote", what was sent) and read
 * back ("dN-back"), and the last block ("dN-tail"). The host compares
 * the digests with the image as QEMU left it. Then the first disk is
 * unplugged by the monitor under a stream of reads: the read in flight and
 * the ones after it fail, none waits past its limit, and the stick plugged
 * in again in its place answers. */
#include "rt_timers.h"
#include "rt_usbfs.h"
#include "vol.h"

enum { SPAN = 64 * 1024, AT = 2048, SEED = 0x5eed0066u };

static char text[8192];
static unsigned char desc[4096];
static unsigned char out[SPAN], in[SPAN];

static void digest(int disk, const char *what, const void *data, unsigned long n)
{
	printf("UDIGEST d%d-%s: %08x %lu\n", disk, what, vol_crc32(0, data, n), n);
}

static void one_disk(int disk, int fd, const struct usb_iface *f)
{
	char c[32];
	int r = usbfs_claim(fd, f->ifnum);
	snprintf(c, sizeof(c), "d%d-claim", disk);
	ut_case(c, r == 0, "r=%d", r);
	r = bot_ready(fd, f);
	snprintf(c, sizeof(c), "d%d-ready", disk);
	ut_case(c, r == 0, "r=%d", r);

	unsigned char cap[8], rc[10] = {0x25};
	unsigned moved = 0;
	r = bot_command(fd, f, rc, sizeof(rc), 1, cap, sizeof(cap), &moved);
	unsigned last = (unsigned)cap[0] << 24 | cap[1] << 16 | cap[2] << 8 | cap[3];
	unsigned bsize = (unsigned)cap[4] << 24 | cap[5] << 16 | cap[6] << 8 | cap[7];
	snprintf(c, sizeof(c), "d%d-capacity", disk);
	ut_case(c, r == 0 && moved == 8 && bsize == 512 && last > AT + SPAN / 512, "r=%d moved=%u last=%u size=%u", r,
		moved, last, bsize);
	printf("usbstor_test: d%d: %u blocks of %u bytes, bulk %02x/%02x max %u\n", disk, last + 1, bsize, f->bulk_in,
	       f->bulk_out, f->bulk_max);

	r = bot_rw10(fd, f, 1, 0, SPAN / 512, in);
	snprintf(c, sizeof(c), "d%d-read", disk);
	ut_case(c, r == 0, "r=%d", r);
	if (r == 0)
		digest(disk, "head", in, SPAN);

	struct vol_pattern p;
	vol_pattern_start(&p, SEED);
	vol_pattern_fill(&p, out, SPAN);
	r = bot_rw10(fd, f, 0, AT, SPAN / 512, out);
	snprintf(c, sizeof(c), "d%d-write", disk);
	ut_case(c, r == 0, "r=%d", r);
	if (r == 0)
		digest(disk, "wrote", out, SPAN);

	memset(in, 0, SPAN);
	r = bot_rw10(fd, f, 1, AT, SPAN / 512, in);
	snprintf(c, sizeof(c), "d%d-read-back", disk);
	ut_case(c, r == 0 && !memcmp(in, out, SPAN), "r=%d", r);
	if (r == 0)
		digest(disk, "back", in, SPAN);

	/* The last block alone, and one past it, which the unit refuses. */
	r = bot_rw10(fd, f, 1, last, 1, in);
	snprintf(c, sizeof(c), "d%d-read-last", disk);
	ut_case(c, r == 0, "r=%d", r);
	if (r == 0)
		digest(disk, "tail", in, 512);
	r = bot_rw10(fd, f, 1, last + 1, 1, in);
	snprintf(c, sizeof(c), "d%d-read-past-end", disk);
	ut_case(c, r == 1, "r=%d", r);
	snprintf(c, sizeof(c), "d%d-ready-after", disk);
	ut_case(c, bot_ready(fd, f) == 0, "not ready after the refusal");

	abi_u32 ifn = (abi_u32)f->ifnum;
	usb_ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifn);
}

static long now_ms(void)
{
	struct timespec t = {0, 0};
	clock_gettime_(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

/* Reads of 64 KB from d0 until one fails; the monitor's device_del waits
 * for the line printed after the first. Each bulk request has a 2 s limit,
 * so a read that hangs shows as a long one. */
static void unplug_under_reads(void)
{
	char path[80], again[80];
	struct usb_iface f;
	int fd = usbfs_open_iface(8, 0x50, 0, path, sizeof(path), desc, sizeof(desc), &f);
	int r = fd >= 0 ? usbfs_claim(fd, f.ifnum) : -ENODEV;
	ut_case("stream-claim", r == 0, "r=%d", r);
	if (r)
		return;
	r = bot_rw10(fd, &f, 1, 0, SPAN / 512, in);
	ut_case("stream-start", r == 0, "r=%d", r);
	printf("usbstor_test: d0: reads running, unplug it now\n");
	long start = now_ms(), t0 = start, longest = 0;
	unsigned reads = 1;
	while (r == 0 && now_ms() - start < 30000) {
		t0 = now_ms();
		r = bot_rw10(fd, &f, 1, (reads * 128) % 4096, SPAN / 512, in);
		long took = now_ms() - t0;
		longest = took > longest ? took : longest;
		reads++;
	}
	ut_case("stream-failed", r < 0, "r=%d after %u reads", r, reads);
	ut_case("stream-no-hang", longest < 8000, "a read took %ld ms", longest);
	t0 = now_ms();
	int later = bot_rw10(fd, &f, 1, 0, 1, in);
	ut_case("later-read-fails", later == -ENODEV, "r=%d", later);
	ut_case("later-read-quick", now_ms() - t0 < 1000, "took %ld ms", now_ms() - t0);
	abi_u32 ifn = (abi_u32)f.ifnum;
	r = usb_ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifn);
	ut_case("gone-release", r < 0 && errno == ENODEV, "r=%d errno=%d", r, errno);
	close(fd);
	printf("usbstor_test: d0: unplugged after %u reads (%d), plug a stick in again\n", reads, r);

	/* The new stick: a storage device on d0's bus with another number. */
	fd = -1;
	for (int i = 0; i < 60 && fd < 0; i++) {
		struct timespec t = {0, 250 * 1000 * 1000};
		nanosleep(&t, NULL);
		fd = usbfs_open_iface(8, 0x50, 0, again, sizeof(again), desc, sizeof(desc), &f);
		if (fd >= 0 && (strncmp(again, path, 18) || !strcmp(again, path))) {
			close(fd);
			fd = -1;
		}
	}
	ut_case("replug-found", fd >= 0, "no new stick beside %s", path);
	if (fd < 0)
		return;
	r = usbfs_claim(fd, f.ifnum);
	r = r ? r : bot_ready(fd, &f);
	ut_case("replug-ready", r == 0, "r=%d", r);
	memset(in, 0x5a, SPAN);
	r = r ? r : bot_rw10(fd, &f, 1, 0, SPAN / 512, in);
	int zero = 1;
	for (unsigned i = 0; i < SPAN; i++)
		zero &= in[i] == 0;
	ut_case("replug-read", r == 0 && zero, "r=%d zeroes=%d", r, zero);
	if (r == 0)
		printf("usbstor_test: d0: replugged %s (was %s), read %u bytes\n", again, path, SPAN);
	close(fd);
}

int main(void)
{
	ut_begin("usbstor_test");
	int n = usbfs_settle(text, sizeof(text));
	ut_case("settle", n > 1, "n=%d errno=%d", n, errno);
	int disks = 0;
	for (;; disks++) {
		char path[80];
		struct usb_iface f;
		int fd = usbfs_open_iface(8, 0x50, disks, path, sizeof(path), desc, sizeof(desc), &f);
		if (fd < 0)
			break;
		printf("usbstor_test: d%d: %s interface %d\n", disks, path, f.ifnum);
		one_disk(disks, fd, &f);
		close(fd);
	}
	ut_case("disks", disks > 0, "none found");
	if (disks > 0)
		unplug_under_reads();
	ut_finish();
}
