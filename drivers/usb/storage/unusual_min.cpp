// drivers/usb/storage/unusual_min.cpp: until the unusual-device tables exist,
// the driver binds by interface class, subclass and transport only: the
// generic rows of the id table and their unusual entries, and an ignore list
// that ignores nothing. The change that lands the full tables deletes this file.
#include <orvane/errno.h>
#include "usb_storage.h"

#define US_GENERIC(sc, pr) \
	{ .match_flags = USB_MATCH_INT_INFO, .bInterfaceClass = USB_CLASS_MASS_STORAGE_CODE, \
	  .bInterfaceSubClass = (sc), .bInterfaceProtocol = (pr), .driver_info = 1ul << 24 }
#define US_GENERIC_ROWS(pr) \
	US_GENERIC(US_SC_RBC, pr), US_GENERIC(US_SC_8020, pr), US_GENERIC(US_SC_QIC, pr), \
	US_GENERIC(US_SC_UFI, pr), US_GENERIC(US_SC_8070, pr), US_GENERIC(US_SC_SCSI, pr)

constinit const struct usb_id_entry usb_stor_id_table[] = {
	US_GENERIC_ROWS(US_PR_CB),
	US_GENERIC_ROWS(US_PR_CBI),
	US_GENERIC_ROWS(US_PR_BULK),
	{},
};

#define US_GENERIC_DEV(sc, pr) { nullptr, nullptr, (sc), (pr), nullptr }
#define US_GENERIC_DEVS(pr) \
	US_GENERIC_DEV(US_SC_RBC, pr), US_GENERIC_DEV(US_SC_8020, pr), US_GENERIC_DEV(US_SC_QIC, pr), \
	US_GENERIC_DEV(US_SC_UFI, pr), US_GENERIC_DEV(US_SC_8070, pr), US_GENERIC_DEV(US_SC_SCSI, pr)

constinit const struct usb_stor_unusual_dev usb_stor_unusual_table[] = {
	US_GENERIC_DEVS(US_PR_CB),
	US_GENERIC_DEVS(US_PR_CBI),
	US_GENERIC_DEVS(US_PR_BULK),
	{},
};

static_assert(sizeof(usb_stor_id_table) / sizeof(usb_stor_id_table[0]) ==
	      sizeof(usb_stor_unusual_table) / sizeof(usb_stor_unusual_table[0]));

int usb_usual_ignore_device(struct usb_interface *intf)
{
	(void)intf;
	return 0;
}
