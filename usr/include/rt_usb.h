/* USB from user space for the guest programs (over rt_usbfs.h): the bulk
 * pair of a configuration, a Bulk-only INQUIRY and the checks of one
 * device's descriptors between its views (usbfs file, sysfs attributes,
 * the devices list). */
#ifndef RT_USB_H
#define RT_USB_H
#include "rt_usbfs.h"

/* A bulk IN and OUT pair of one interface of a device's configuration. */
struct bulk_pair {
	int ifnum, cls;
	unsigned in, out;
};

/* The first interface of the raw configuration with a bulk IN and OUT. */
static inline int usb_find_bulk(const unsigned char *cfg, long len, struct bulk_pair *bp)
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

/* The CBW of the INQUIRY below (tag 0x04030201, 36 bytes IN, LUN 0). */
static const unsigned char usb_inquiry_cbw[31] = {'U', 'S', 'B', 'C', 1, 2, 3, 4, 36, 0, 0, 0, 0x80, 0, 6, 0x12,
						   0, 0, 0, 36, 0};

/* A Bulk-only INQUIRY: 0 with the answer's length in *got, or why not. */
static inline int usb_inquiry(int fd, const struct bulk_pair *bp, unsigned char *answer, int *got)
{
	unsigned char cbw[31];
	memcpy(cbw, usb_inquiry_cbw, sizeof(cbw));
	int r = usb_bulk(fd, bp->out, cbw, sizeof(cbw));
	if (r != (int)sizeof(cbw))
		return r < 0 ? r : -EIO;
	*got = usb_bulk(fd, bp->in, answer, 36);
	if (*got < 0)
		return *got;
	unsigned char csw[13];
	r = usb_bulk(fd, bp->in, csw, sizeof(csw));
	if (r != (int)sizeof(csw) || memcmp(csw, "USBS", 4) || memcmp(csw + 4, cbw + 4, 4) || csw[12] != 0)
		return r < 0 ? r : -EPROTO;
	return 0;
}

/* Whether usbfs's copy (the device descriptor's words in the processor's
 * order) is the raw sysfs copy (words as on the wire) byte for byte. */
static inline int usb_same_descriptors(const unsigned char *fs, long fslen, const unsigned char *raw, long rawlen)
{
	if (fslen != rawlen || fslen < 18)
		return 0;
	for (long i = 0; i < fslen; i++) {
		long j = i;
		/* bcdUSB, idVendor, idProduct, bcdDevice */
		if (i < 14 && (i == 2 || i == 3 || (i >= 8 && i <= 13)))
			j = i ^ 1;
		if (fs[j] != raw[i])
			return 0;
	}
	return 1;
}

/* Where line is in the block of text, or 0 (a block is one device's lines
 * of the devices list). */
static inline const char *usb_in_block(const char *block, const char *end, const char *line)
{
	const char *p = ks_strstr(block, line);
	return p && p < end ? p : 0;
}
#endif
