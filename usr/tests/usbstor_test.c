/* A mass-storage device read and written from user space through usbfs
 * with Bulk-only commands: for each disk found (dN, in bus and address
 * order), its capacity, the first 64 KB read ("dN-head"), 64 KB of the
 * volume pattern written at 1 MB ("dN-wrote", what was sent) and read
 * back ("dN-back"), and the last block ("dN-tail"). The host compares
 * the digests with the image as QEMU left it. */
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
	ut_finish();
}
