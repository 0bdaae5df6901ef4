// drivers/usb/storage/initializers.cpp: what some devices need before they
// are driven as storage: a SCSI bridge's enable request, a modem stick's
// wake-up, a card reader's slot enable, and the two mode switches of modem
// sticks that first show up as storage (TRU-Install and ZeroCD).
#include <orvane/byteorder.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysfs.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <orvane/usb/ch9.h>
#include "usb_storage.h"
#include "initializers.h"

unsigned swi_tru_install = SWI_TRU_INSTALL_NORMAL;
module_param_named(swi_tru_install, "usb_storage.swi_tru_install", swi_tru_install, uint, 0644);
unsigned option_zero_cd = OPTION_ZERO_CD_MODEM;
module_param_named(option_zero_cd, "usb_storage.option_zero_cd", option_zero_cd, uint, 0644);

// Fills a Bulk-only command block; the tag is given as the bytes on the wire.
static void us_fill_cbw(struct usb_stor_cbw *cbw, const u8 tag[4], u32 length, u8 flags, const u8 *cdb,
			u8 cdb_len)
{
	memset(cbw, 0, US_BULK_CB_WRAP_LEN);
	cbw->signature = cpu_to_le32(US_BULK_CB_SIGN);
	memcpy(&cbw->tag, tag, 4);
	cbw->data_transfer_length = cpu_to_le32(length);
	cbw->flags = flags;
	cbw->lun = 0;
	cbw->length = cdb_len;
	memcpy(cbw->cdb, cdb, cdb_len);
}

int usb_stor_bridge_init(struct usb_stor_data *us)
{
	// The bridge answers nothing useful; it only has to hear the request.
	us->io_buf[0] = 1;
	usb_stor_control_msg(us, us->ctrl_out_pipe, 0x0c, USB_TYPE_VENDOR | USB_RECIP_INTERFACE, 1, 0, us->io_buf, 1,
			     5000);
	return 0;
}

int usb_stor_modem_wake_init(struct usb_stor_data *us)
{
	usb_stor_control_msg(us, us->ctrl_out_pipe, USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000);
	return 0;
}

int usb_stor_card_reader_init(struct usb_stor_data *us)
{
	static const u8 tag[4] = {0, 0, 0, 0};
	static const u8 cdb[12] = {0xec, 0x0a, 0x06, 0x00, '$', 'P', 'C', 'C', 'H', 'I', 'P', 'S'};
	struct usb_stor_cbw *cbw = (struct usb_stor_cbw *)us->io_buf;

	us_fill_cbw(cbw, tag, 0, 0, cdb, sizeof(cdb));
	if (usb_stor_bulk_transfer_buf(us, us->bulk_out_pipe, us->io_buf, US_BULK_CB_WRAP_LEN, nullptr) !=
	    USB_STOR_XFER_GOOD)
		return -EIO;
	if (usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, us->io_buf, US_BULK_CS_WRAP_LEN, nullptr) !=
	    USB_STOR_XFER_GOOD)
		return -EIO;
	return 0;
}

// ---- Sierra TRU-Install ----

#define SWI_REQ_INFO 0x0a
#define SWI_REQ_SET_MODE 0x0b
#define SWI_MODE_MODEM 1
#define SWI_TIMEOUT_MS 5000
#define SWI_INFO_ATTEMPTS 3
#define SWI_INFO_PAUSE_MS 2000

static void swi_set_modem_mode(struct usb_stor_data *us)
{
	usb_stor_control_msg(us, us->ctrl_out_pipe, SWI_REQ_SET_MODE, USB_TYPE_VENDOR | USB_DIR_OUT, SWI_MODE_MODEM, 0,
			     nullptr, 0, SWI_TIMEOUT_MS);
}

// One read of the information block. An answer too short to hold the
// revision, SKU and version counts as a failure: zeros in their place would
// read as a modem-only SKU and switch a storage device away.
static int swi_read_info(struct usb_stor_data *us, struct swi_tru_install_info *info)
{
	memset(info, 0, sizeof(*info));
	int r = usb_stor_control_msg(us, us->ctrl_in_pipe, SWI_REQ_INFO, USB_TYPE_VENDOR | USB_DIR_IN, 0, 0, info,
				     sizeof(*info), SWI_TIMEOUT_MS);
	if (r < 0)
		return r;
	if ((unsigned)r < __builtin_offsetof(struct swi_tru_install_info, version) + sizeof(info->version))
		return -EIO;
	return 0;
}

// SKUs of devices whose storage side is meant to be used.
static bool swi_sku_is_storage(u16 sku)
{
	return (sku >= 0x2100 && sku <= 0x2fff) || (sku >= 0x7100 && sku <= 0x7fff);
}

static ssize_t truinst_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_stor_data *us = (struct usb_stor_data *)usb_get_intfdata(intf);

	if (swi_tru_install == SWI_TRU_INSTALL_STORAGE)
		return scnprintf(buf, SYSFS_PAGE_SIZE, "Forced Mass Storage\n");
	if (!us)
		return -ENODEV;
	struct swi_tru_install_info *info = (struct swi_tru_install_info *)kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	// The record has one URB: the command thread must not be using it.
	mutex_lock(&us->dev_mutex);
	int r = swi_read_info(us, info);
	mutex_unlock(&us->dev_mutex);
	ssize_t n;
	if (r < 0) {
		scnprintf(buf, SYSFS_PAGE_SIZE, "Error\n");
		n = -EIO;
	} else {
		n = scnprintf(buf, SYSFS_PAGE_SIZE, "REV=%02d SKU=%04X VER=%04X\n", info->revision,
			      le16_to_cpu(info->sku), le16_to_cpu(info->version));
	}
	kfree(info);
	return n;
}

static DEVICE_ATTR(truinst, 0444, truinst_show, nullptr);

// What the record keeps so that "truinst" goes with the binding: it reads
// the record, which is freed at release.
struct swi_tru_install_data {
	struct usb_interface *intf;
};

static void swi_tru_install_data_free(void *data)
{
	struct swi_tru_install_data *d = (struct swi_tru_install_data *)data;
	device_remove_file(&d->intf->dev, &dev_attr_truinst);
}

static void swi_add_truinst(struct usb_stor_data *us)
{
	struct swi_tru_install_data *d = (struct swi_tru_install_data *)kzalloc(sizeof(*d), GFP_NOIO);
	if (!d)
		return;
	d->intf = us->intf;
	if (device_create_file(&us->intf->dev, &dev_attr_truinst)) {
		kfree(d);
		return;
	}
	us->init_data = d;
	us->init_data_free = swi_tru_install_data_free;
}

int usb_stor_tru_install_init(struct usb_stor_data *us)
{
	if (swi_tru_install == SWI_TRU_INSTALL_MODEM) {
		swi_set_modem_mode(us);
		return -EIO; // the interface is not used as storage
	}
	if (swi_tru_install != SWI_TRU_INSTALL_STORAGE) {
		struct swi_tru_install_info *info = (struct swi_tru_install_info *)kzalloc(sizeof(*info), GFP_NOIO);
		if (!info)
			return -ENOMEM;
		int r = -EIO;
		for (int i = 0; i < SWI_INFO_ATTEMPTS; i++) {
			r = swi_read_info(us, info);
			if (!r)
				break;
			msleep(SWI_INFO_PAUSE_MS);
		}
		u16 sku = le16_to_cpu(info->sku);
		kfree(info);
		if (r)
			return -EIO;
		if (!swi_sku_is_storage(sku)) {
			swi_set_modem_mode(us);
			return -EIO;
		}
	}
	swi_add_truinst(us);
	return 0;
}

// ---- Option ZeroCD ----

#define ZCD_INQUIRY_LEN 36
#define ZCD_REZERO_REPLY_LEN 1024

static bool zcd_transfer_ok(int r)
{
	return r == USB_STOR_XFER_GOOD || r == USB_STOR_XFER_SHORT;
}

int usb_stor_zero_cd_init(struct usb_stor_data *us)
{
	static const u8 inquiry_tag[4] = {0x12, 0x34, 0x56, 0x78};
	static const u8 inquiry[6] = {0x12, 0x00, 0x00, 0x00, ZCD_INQUIRY_LEN, 0x00};
	static const u8 rezero_tag[4] = {0x78, 0x56, 0x34, 0x12};
	static const u8 rezero[6] = {0x01, 0, 0, 0, 0, 0};

	u8 *buf = (u8 *)kzalloc(ZCD_INQUIRY_LEN, GFP_NOIO);
	if (!buf)
		return 0;
	us_fill_cbw((struct usb_stor_cbw *)buf, inquiry_tag, ZCD_INQUIRY_LEN, US_BULK_FLAG_IN, inquiry,
		    sizeof(inquiry));
	unsigned got = 0;
	if (usb_stor_bulk_transfer_buf(us, us->bulk_out_pipe, buf, US_BULK_CB_WRAP_LEN, nullptr) != USB_STOR_XFER_GOOD ||
	    !zcd_transfer_ok(usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, buf, ZCD_INQUIRY_LEN, &got))) {
		kfree(buf);
		return 0;
	}
	// Only the bytes the device sent count: the rest still holds the command.
	bool option = (got >= 14 && !memcmp(buf + 8, "Option", 6)) || (got >= 16 && !memcmp(buf + 8, "ZCOPTION", 8));
	usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, buf, US_BULK_CS_WRAP_LEN, nullptr);
	kfree(buf);
	if (!option || option_zero_cd != OPTION_ZERO_CD_MODEM)
		return 0;

	// REZERO UNIT makes the device drop its CD and come back as a modem.
	buf = (u8 *)kzalloc(ZCD_REZERO_REPLY_LEN, GFP_NOIO);
	if (!buf)
		return -EIO;
	us_fill_cbw((struct usb_stor_cbw *)buf, rezero_tag, 1, US_BULK_FLAG_IN, rezero, sizeof(rezero));
	if (usb_stor_bulk_transfer_buf(us, us->bulk_out_pipe, buf, US_BULK_CB_WRAP_LEN, nullptr) ==
	    USB_STOR_XFER_GOOD) {
		usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, buf, ZCD_REZERO_REPLY_LEN, nullptr);
		usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, buf, US_BULK_CS_WRAP_LEN, nullptr);
	}
	kfree(buf);
	return -EIO; // the interface is not used as storage
}
