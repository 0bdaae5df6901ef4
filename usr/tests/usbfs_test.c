/* usbfs from user space: the tree mounted on /proc/bus/usb, its devices
 * list, each device's descriptor read from its file, a control request
 * and, on the first device with a bulk pair, a transfer: for a
 * mass-storage interface a Bulk-only INQUIRY (command, data, status). */
#include "rt_usbfs.h"

static char text[8192];
static unsigned char desc[4096];

/* A Bulk-only INQUIRY: 0 with the answer's length in *got, or why not. */
static int inquiry(int fd, const struct usb_iface *f, unsigned char *answer, int *got)
{
	unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
	unsigned moved = 0;
	int r = bot_command(fd, f, cdb, sizeof(cdb), 1, answer, 36, &moved);
	*got = (int)moved;
	return r > 0 ? -EPROTO : r;
}

int main(void)
{
	ut_begin("usbfs_test");
	int ndev = usbfs_settle(text, sizeof(text));
	ut_case("mount", ndev > 1, "n=%d errno=%d", ndev, errno);
	long n = ks_read_file("/proc/bus/usb/devices", text, sizeof(text));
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
					if (usb_ioctl(fd, USBDEVFS_CONNECTINFO, &ci) == 0)
						printf("usbfs_test: %s: address %u%s\n", path, ci.devnum,
						       ci.slow ? " low speed" : "");
					/* GET_DESCRIPTOR(device) on ep0 must match the file. */
					unsigned char dd[18];
					struct usbfs_ctrl_request c = {0x80, 6, 0x0100, 0, 18, 1000,
								       (abi_u32)(unsigned long)dd};
					if (!ctrl_done && usb_ioctl(fd, USBDEVFS_CONTROL, &c) == 18 && dd[0] == 18 &&
					    (unsigned)(dd[8] | dd[9] << 8) == vid)
						ctrl_done = 1;
					struct usb_iface bp;
					if (!bulk_done && got > 18 && usb_find_iface(desc + 18, got - 18, -1, -1, &bp)) {
						printf("usbfs_test: %s: interface %d class %d bulk %02x/%02x\n", path, bp.ifnum,
						       bp.cls, bp.bulk_in, bp.bulk_out);
						/* A kernel driver may hold it: let it go first. */
						int r = usbfs_claim(fd, bp.ifnum);
						abi_u32 ifn = (abi_u32)bp.ifnum;
						ut_case("claim", r == 0, "r=%d", r);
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
							r = usb_bulk(fd, bp.bulk_in, buf, sizeof(buf));
							ut_case("bulk-in", r >= 0 || r == -ETIMEDOUT, "r=%d", r);
						}
						/* Over the limit, and an endpoint of no interface. */
						ut_case("bulk-limit", usb_bulk(fd, bp.bulk_out, desc, 16385) == -EINVAL, "");
						ut_case("bulk-foreign", usb_bulk(fd, 0x0f, desc, 8) == -ENOENT, "");
						usb_ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifn);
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
