/* usbfs from user space: the tree mounted on /proc/bus/usb, its devices
 * list, each device's descriptor read from its file, a control request
 * and, on the first device with a bulk pair, a transfer: for a
 * mass-storage interface a Bulk-only INQUIRY (command, data, status). */
#include "rt_dir.h"
#include "rt_ksysfs.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/usbdevice_fs.h>

static int ioctl_(int fd, unsigned long cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

static char text[8192];
static unsigned char desc[4096];

/* A bulk IN and OUT pair of one interface of a device's configuration. */
struct bulk_pair {
	int ifnum, cls;
	unsigned in, out;
};

/* The first interface of the raw configuration with a bulk IN and OUT. */
static int find_bulk(const unsigned char *cfg, long len, struct bulk_pair *bp)
{
	int ifnum = -1, cls = 0;
	unsigned in = 0, out = 0;
	for (long i = 0; i + 2 <= len && cfg[i] >= 2; i += cfg[i]) {
		if (cfg[i + 1] == 4 && i + 9 <= len) { /* interface */
			if (in && out)
				break;
			ifnum = cfg[i + 2];
			cls = cfg[i + 5];
			in = out = 0;
		} else if (cfg[i + 1] == 5 && i + 7 <= len && (cfg[i + 3] & 3) == 2) { /* bulk endpoint */
			if (cfg[i + 2] & 0x80)
				in = in ? in : cfg[i + 2];
			else
				out = out ? out : cfg[i + 2];
		}
	}
	if (ifnum < 0 || !in || !out)
		return 0;
	bp->ifnum = ifnum;
	bp->cls = cls;
	bp->in = in;
	bp->out = out;
	return 1;
}

static int bulk(int fd, unsigned ep, void *data, unsigned len)
{
	struct usbfs_bulk_request b = {ep, len, 2000, (abi_u32)(unsigned long)data};
	int r = ioctl_(fd, USBDEVFS_BULK, &b);
	return r < 0 ? -errno : r;
}

/* A Bulk-only INQUIRY: 0 with the answer's length in *got, or why not. */
static int inquiry(int fd, const struct bulk_pair *bp, unsigned char *answer, int *got)
{
	unsigned char cbw[31] = {'U', 'S', 'B', 'C', 1, 2, 3, 4, 36, 0, 0, 0, 0x80, 0, 6, 0x12, 0, 0, 0, 36, 0};
	int r = bulk(fd, bp->out, cbw, sizeof(cbw));
	if (r != (int)sizeof(cbw))
		return r < 0 ? r : -EIO;
	*got = bulk(fd, bp->in, answer, 36);
	if (*got < 0)
		return *got;
	unsigned char csw[13];
	r = bulk(fd, bp->in, csw, sizeof(csw));
	if (r != (int)sizeof(csw) || memcmp(csw, "USBS", 4) || csw[4] != 1 || csw[12] != 0)
		return r < 0 ? r : -EPROTO;
	return 0;
}

int main(void)
{
	ut_begin("usbfs_test");
	int r = ks_mkdir("/proc", 0555);
	ut_case("proc", (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	r = ks_mount("usbfs", "/proc/bus/usb", "usbfs");
	ut_case("mount", r == 0, "errno=%d", errno);

	/* The hub thread enumerates while this runs: wait until the list has
	 * more than the root hub and has kept its length for two seconds. */
	long n = 0;
	int ndev = 0, stable = 0;
	for (int tries = 0; tries < 100 && stable < 10; tries++) {
		struct timespec t = {0, 200 * 1000 * 1000};
		nanosleep(&t, NULL);
		n = ks_read_file("/proc/bus/usb/devices", text, sizeof(text));
		int count = 0;
		for (const char *p = text; n > 0 && (p = ks_strstr(p, "T:  Bus=")) != 0; p++)
			count++;
		stable = count == ndev && count > 1 ? stable + 1 : 0;
		ndev = count;
	}
	ut_case("devices", n > 0 && ks_strstr(text, "T:  Bus=") != 0, "n=%ld", n);
	if (n > 0) {
		write(1, text, (size_t)n);
		if (text[n - 1] != '\n')
			write(1, "\n", 1);
	}

	char buses[256], devs[256];
	int nb = dir_list("/proc/bus/usb", buses, sizeof(buses));
	ut_case("buses", nb >= 2 && ks_strstr(buses, "devices") != 0, "%d: %s", nb, nb >= 0 ? buses : "");
	int found = 0, bulk_done = 0, ctrl_done = 0;
	for (char *b = buses; nb > 0 && *b;) {
		char *end = strchr(b, ',');
		if (end)
			*end = 0;
		char dir[64];
		snprintf(dir, sizeof(dir), "/proc/bus/usb/%s", b);
		if (strcmp(b, "devices") && dir_list(dir, devs, sizeof(devs)) > 0) {
			for (char *d = devs; *d;) {
				char *dend = strchr(d, ',');
				if (dend)
					*dend = 0;
				char path[80];
				snprintf(path, sizeof(path), "%s/%s", dir, d);
				int fd = open(path, O_RDWR, 0);
				long got = fd >= 0 ? read(fd, desc, sizeof(desc)) : -1;
				if (got >= 18 && desc[0] == 18 && desc[1] == 1) {
					unsigned vid = *(abi_u16 *)(desc + 8), pid = *(abi_u16 *)(desc + 10);
					printf("usbfs_test: %s: %04x:%04x class %u, %ld bytes\n", path, vid, pid, desc[4],
					       got);
					found++;
					struct usbfs_connect_info ci;
					if (ioctl_(fd, USBDEVFS_CONNECTINFO, &ci) == 0)
						printf("usbfs_test: %s: address %u%s\n", path, ci.devnum,
						       ci.slow ? " low speed" : "");
					/* GET_DESCRIPTOR(device) on ep0 must match the file. */
					unsigned char dd[18];
					struct usbfs_ctrl_request c = {0x80, 6, 0x0100, 0, 18, 1000,
								       (abi_u32)(unsigned long)dd};
					if (!ctrl_done && ioctl_(fd, USBDEVFS_CONTROL, &c) == 18 && dd[0] == 18 &&
					    (unsigned)(dd[8] | dd[9] << 8) == vid)
						ctrl_done = 1;
					struct bulk_pair bp;
					if (!bulk_done && got > 18 && find_bulk(desc + 18, got - 18, &bp)) {
						printf("usbfs_test: %s: interface %d class %d bulk %02x/%02x\n", path, bp.ifnum,
						       bp.cls, bp.in, bp.out);
						/* A kernel driver may hold it: let it go first. */
						struct usbfs_ioctl_request dr = {(abi_u32)bp.ifnum, USBDEVFS_DISCONNECT, 0};
						ioctl_(fd, USBDEVFS_IOCTL, &dr);
						abi_u32 ifn = (abi_u32)bp.ifnum;
						r = ioctl_(fd, USBDEVFS_CLAIMINTERFACE, &ifn);
						ut_case("claim", r == 0, "errno=%d", errno);
						if (bp.cls == 8) {
							unsigned char answer[36];
							int alen = 0;
							r = inquiry(fd, &bp, answer, &alen);
							ut_case("bulk-inquiry", r == 0 && alen == 36, "r=%d len=%d", r, alen);
							if (r == 0) {
								char vendor[9], product[17];
								memcpy(vendor, answer + 8, 8);
								memcpy(product, answer + 16, 16);
								vendor[8] = product[16] = 0;
								printf("usbfs_test: inquiry: %s %s\n", vendor, product);
							}
						} else {
							unsigned char buf[64];
							r = bulk(fd, bp.in, buf, sizeof(buf));
							ut_case("bulk-in", r >= 0 || r == -ETIMEDOUT, "r=%d", r);
						}
						/* Over the limit, and an endpoint of no interface. */
						ut_case("bulk-limit", bulk(fd, bp.out, desc, 16385) == -EINVAL, "");
						ut_case("bulk-foreign", bulk(fd, 0x0f, desc, 8) == -ENOENT, "");
						ioctl_(fd, USBDEVFS_RELEASEINTERFACE, &ifn);
						bulk_done = 1;
					}
				}
				if (fd >= 0)
					close(fd);
				if (!dend)
					break;
				d = dend + 1;
			}
		}
		if (!end)
			break;
		b = end + 1;
	}
	ut_case("descriptors", found >= 2, "found=%d", found);
	ut_case("control", ctrl_done, "");
	ut_case("bulk-device", bulk_done, "");
	ut_finish();
}
