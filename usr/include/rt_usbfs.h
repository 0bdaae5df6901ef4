/* USB devices from user space through usbfs: the tree mounted on
 * /proc/bus/usb, a device's interfaces found in its descriptors, bulk
 * requests and Bulk-only mass-storage commands (CBW, data, CSW). */
#pragma once
#include "rt_dir.h"
#include "rt_ksysfs.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/usbdevice_fs.h>

static inline int usb_ioctl(int fd, unsigned long cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

/* Mounts proc and usbfs and waits until the devices list has more than
 * the root hubs and has kept its length for two seconds (the hub thread
 * enumerates while user space starts). The number of devices, or -1. */
static inline int usbfs_settle(char *text, long size)
{
	int r = ks_mkdir("/proc", 0555);
	if ((r && errno != EEXIST) || ks_mount("proc", "/proc", "proc"))
		return -1;
	if (ks_mount("usbfs", "/proc/bus/usb", "usbfs"))
		return -1;
	long n = 0;
	int ndev = 0, stable = 0;
	for (int tries = 0; tries < 100 && stable < 10; tries++) {
		struct timespec t = {0, 200 * 1000 * 1000};
		nanosleep(&t, NULL);
		n = ks_read_file("/proc/bus/usb/devices", text, size - 1);
		int count = 0;
		if (n > 0) {
			text[n] = 0;
			for (const char *p = text; (p = ks_strstr(p, "T:  Bus=")) != 0; p++)
				count++;
		}
		stable = count == ndev && count > 1 ? stable + 1 : 0;
		ndev = count;
	}
	return n > 0 ? ndev : -1;
}

/* One interface of a device's configuration and its first endpoints. */
struct usb_iface {
	int ifnum, cls, protocol;
	unsigned bulk_in, bulk_out, bulk_max;
	unsigned int_in, int_max;
};

/* The first interface of class cls (and protocol, if >= 0) in the raw
 * configuration descriptors cfg, or with cls < 0 the first of any class
 * with a bulk IN and OUT; 1 when found. */
static inline int usb_find_iface(const unsigned char *cfg, long len, int cls, int protocol, struct usb_iface *f)
{
	int in_match = 0;
	memset(f, 0, sizeof(*f));
	f->ifnum = -1;
	for (long i = 0; i + 2 <= len && cfg[i] >= 2; i += cfg[i]) {
		if (cfg[i + 1] == 4 && i + 9 <= len) { /* interface */
			if (in_match && (cls >= 0 || (f->bulk_in && f->bulk_out)))
				break;
			memset(f, 0, sizeof(*f));
			f->ifnum = -1;
			in_match = (cls < 0 || cfg[i + 5] == cls) && (protocol < 0 || cfg[i + 7] == protocol);
			if (in_match) {
				f->ifnum = cfg[i + 2];
				f->cls = cfg[i + 5];
				f->protocol = cfg[i + 7];
			}
		} else if (in_match && cfg[i + 1] == 5 && i + 7 <= len) { /* endpoint */
			unsigned ep = cfg[i + 2], type = cfg[i + 3] & 3, max = (cfg[i + 4] | cfg[i + 5] << 8) & 0x7ff;
			if (type == 2 && (ep & 0x80) && !f->bulk_in) {
				f->bulk_in = ep;
				f->bulk_max = max;
			} else if (type == 2 && !(ep & 0x80) && !f->bulk_out) {
				f->bulk_out = ep;
			} else if (type == 3 && (ep & 0x80) && !f->int_in) {
				f->int_in = ep;
				f->int_max = max;
			}
		}
	}
	return in_match && (cls >= 0 || (f->bulk_in && f->bulk_out));
}

/* Opens the nth device (from 0, in bus and address order) with an
 * interface of class cls (protocol as usb_find_iface takes it), its path
 * in path; the descriptors read from the file go to desc. The open file,
 * or -1. */
static inline int usbfs_open_iface(int cls, int protocol, int nth, char *path, size_t plen, unsigned char *desc,
				   long dlen, struct usb_iface *f)
{
	char buses[256], devs[512];
	if (dir_list("/proc/bus/usb", buses, sizeof(buses)) <= 0)
		return -1;
	for (char *b = buses; *b;) {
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
				snprintf(path, plen, "%s/%s", dir, d);
				int fd = open(path, O_RDWR, 0);
				long got = fd >= 0 ? read(fd, desc, (size_t)dlen) : -1;
				if (got > 18 && desc[0] == 18 && desc[1] == 1 &&
				    usb_find_iface(desc + 18, got - 18, cls, protocol, f) && nth-- == 0)
					return fd;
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
	return -1;
}

/* Takes interface ifnum from any kernel driver and claims it: 0 or -errno. */
static inline int usbfs_claim(int fd, int ifnum)
{
	struct usbfs_ioctl_request dr = {(abi_u32)ifnum, USBDEVFS_DISCONNECT, 0};
	usb_ioctl(fd, USBDEVFS_IOCTL, &dr);
	abi_u32 ifn = (abi_u32)ifnum;
	return usb_ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifn) < 0 ? -errno : 0;
}

/* One bulk request: the bytes moved or -errno. */
static inline int usb_bulk(int fd, unsigned ep, void *data, unsigned len)
{
	struct usbfs_bulk_request b = {ep, len, 2000, (abi_u32)(unsigned long)data};
	int r = usb_ioctl(fd, USBDEVFS_BULK, &b);
	return r < 0 ? -errno : r;
}

/* The most one bulk request moves. */
enum { USB_BULK_MAX = 16384 };

/* A Bulk-only command: the CBW with cdb, len bytes of data in (in) or out,
 * in requests of at most USB_BULK_MAX, and the CSW. 0 with the bytes moved
 * in *moved, the CSW's status (1 failed, 2 phase error) as a positive
 * value, or -errno. */
static inline int bot_command(int fd, const struct usb_iface *f, const unsigned char *cdb, unsigned cdblen,
			      int in, void *data, unsigned len, unsigned *moved)
{
	static abi_u32 tag = 0x10;
	unsigned char cbw[31];
	memset(cbw, 0, sizeof(cbw));
	memcpy(cbw, "USBC", 4);
	tag++;
	for (int i = 0; i < 4; i++) { /* little-endian fields */
		cbw[4 + i] = (unsigned char)(tag >> (8 * i));
		cbw[8 + i] = (unsigned char)(len >> (8 * i));
	}
	cbw[12] = in && len ? 0x80 : 0;
	cbw[14] = (unsigned char)cdblen;
	memcpy(cbw + 15, cdb, cdblen);
	int r = usb_bulk(fd, f->bulk_out, cbw, sizeof(cbw));
	if (r != (int)sizeof(cbw))
		return r < 0 ? r : -EIO;
	*moved = 0;
	while (*moved < len) {
		unsigned n = len - *moved < USB_BULK_MAX ? len - *moved : USB_BULK_MAX;
		r = usb_bulk(fd, in ? f->bulk_in : f->bulk_out, (char *)data + *moved, n);
		if (r < 0)
			return r;
		*moved += (unsigned)r;
		if ((unsigned)r < n)
			break; /* a short packet ends the data */
	}
	unsigned char csw[13];
	r = usb_bulk(fd, f->bulk_in, csw, sizeof(csw));
	if (r != (int)sizeof(csw) || memcmp(csw, "USBS", 4) || memcmp(csw + 4, cbw + 4, 4))
		return r < 0 ? r : -EPROTO;
	return csw[12];
}

/* READ(10) (in) or WRITE(10) of count blocks of 512 bytes from lba: 0 or
 * what bot_command returned; a short transfer is -EIO. */
static inline int bot_rw10(int fd, const struct usb_iface *f, int in, unsigned lba, unsigned count, void *data)
{
	unsigned char cdb[10] = {(unsigned char)(in ? 0x28 : 0x2a), 0, (unsigned char)(lba >> 24),
				 (unsigned char)(lba >> 16), (unsigned char)(lba >> 8), (unsigned char)lba, 0,
				 (unsigned char)(count >> 8), (unsigned char)count, 0};
	unsigned moved = 0;
	int r = bot_command(fd, f, cdb, sizeof(cdb), in, data, count * 512, &moved);
	return r ? r : moved == count * 512 ? 0 : -EIO;
}

/* TEST UNIT READY until the unit answers good (a fresh unit reports a
 * reset first), REQUEST SENSE after each failure: 0 or the last error. */
static inline int bot_ready(int fd, const struct usb_iface *f)
{
	int r = -EIO;
	for (int tries = 0; tries < 5 && r; tries++) {
		unsigned char tur[6] = {0}, rs[6] = {0x03, 0, 0, 0, 18, 0}, sense[18];
		unsigned moved;
		r = bot_command(fd, f, tur, sizeof(tur), 0, 0, 0, &moved);
		if (r > 0)
			bot_command(fd, f, rs, sizeof(rs), 1, sense, sizeof(sense), &moved);
	}
	return r;
}
