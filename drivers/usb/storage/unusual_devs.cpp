// drivers/usb/storage/unusual_devs.cpp: the mass-storage id table and its
// parallel table of unusual entries. The device-specific rows (from
// unusual_devs.h) come first, so that a product's own row wins over the
// generic rows that take any class-8 interface by command set and transport.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/byteorder.h>
#include "usb_storage.h"
#include "initializers.h"

// The type code in bits 24-31 of driver_info; nothing here reads it back.
#define US_TYPE_STOR  1ul
#define US_TYPE_OTHER 0ul

#define US_ROW_ID(vid, pid, lo, hi, flags, type) \
	{ .match_flags = USB_MATCH_DEVICE | USB_MATCH_DEV_LO | USB_MATCH_DEV_HI, .idVendor = (vid), \
	  .idProduct = (pid), .bcdDevice_lo = (lo), .bcdDevice_hi = (hi), \
	  .driver_info = (unsigned long)(flags) | (type) << 24 },
#define US_GENERIC_ID(sc, pr) \
	{ .match_flags = USB_MATCH_INT_INFO, .bInterfaceClass = USB_CLASS_MASS_STORAGE_CODE, \
	  .bInterfaceSubClass = (sc), .bInterfaceProtocol = (pr), .driver_info = US_TYPE_STOR << 24 },
#define US_GENERIC_ROWS(X, pr) \
	X(US_SC_RBC, pr) X(US_SC_8020, pr) X(US_SC_QIC, pr) X(US_SC_UFI, pr) X(US_SC_8070, pr) X(US_SC_SCSI, pr)

#define US_ROW(vid, pid, lo, hi, vname, pname, sc, pr, init, flags) US_ROW_ID(vid, pid, lo, hi, flags, US_TYPE_STOR)
#define US_ROW_OTHER(vid, pid, lo, hi, vname, pname, sc, pr, init, flags) \
	US_ROW_ID(vid, pid, lo, hi, flags, US_TYPE_OTHER)

constinit const struct usb_id_entry usb_stor_id_table[] = {
#include "unusual_devs.h"
	US_GENERIC_ROWS(US_GENERIC_ID, US_PR_CB)
	US_GENERIC_ROWS(US_GENERIC_ID, US_PR_CBI)
	US_GENERIC_ROWS(US_GENERIC_ID, US_PR_BULK)
	{},
};

#undef US_ROW
#undef US_ROW_OTHER
#define US_ROW(vid, pid, lo, hi, vname, pname, sc, pr, init, flags) { vname, pname, sc, pr, init },
#define US_ROW_OTHER US_ROW
// A generic row's overrides are the values it matched, so they never differ
// from the interface's.
#define US_GENERIC_DEV(sc, pr) { nullptr, nullptr, (sc), (pr), nullptr },

constinit const struct usb_stor_unusual_dev usb_stor_unusual_table[] = {
#include "unusual_devs.h"
	US_GENERIC_ROWS(US_GENERIC_DEV, US_PR_CB)
	US_GENERIC_ROWS(US_GENERIC_DEV, US_PR_CBI)
	US_GENERIC_ROWS(US_GENERIC_DEV, US_PR_BULK)
	{},
};

#undef US_ROW
#undef US_ROW_OTHER
#undef US_GENERIC_DEV
#undef US_GENERIC_ID
#undef US_GENERIC_ROWS
#undef US_ROW_ID
#undef US_TYPE_STOR
#undef US_TYPE_OTHER

// 272 device rows, 18 generic rows and the end entry in each table.
static_assert(sizeof(usb_stor_id_table) / sizeof(usb_stor_id_table[0]) == 291);
static_assert(sizeof(usb_stor_unusual_table) / sizeof(usb_stor_unusual_table[0]) == 291);

// Devices the driver must leave alone whatever their interfaces say; none
// so far, but the check stays in the probe path for the day one appears.
struct usb_stor_ignore_entry {
	u16 vid;
	u16 pid;
	u16 bcd_lo;
	u16 bcd_hi;
};

static constinit const struct usb_stor_ignore_entry usb_stor_ignore_list[] = {
	{0, 0, 0, 0},
};

int usb_usual_ignore_device(struct usb_interface *intf)
{
	struct usb_device *udev = interface_to_usbdev(intf);
	u16 vid = le16_to_cpu(udev->descriptor.idVendor);
	u16 pid = le16_to_cpu(udev->descriptor.idProduct);
	u16 bcd = le16_to_cpu(udev->descriptor.bcdDevice);

	for (const struct usb_stor_ignore_entry *e = usb_stor_ignore_list; e->vid; e++)
		if (e->vid == vid && e->pid == pid && bcd >= e->bcd_lo && bcd <= e->bcd_hi)
			return -ENXIO;
	return 0;
}
EXPORT_SYMBOL(usb_usual_ignore_device);
