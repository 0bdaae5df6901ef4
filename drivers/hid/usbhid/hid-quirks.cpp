// drivers/hid/usbhid/hid-quirks.cpp: per-device quirks of USB HID devices:
// a fixed table, and a list set from the "quirks" parameter that takes
// precedence over it.
#include "usbhid.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/list.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>

extern "C" {

namespace {

struct hid_blacklist {
	u16 idVendor;
	u16 idProduct;
	u32 quirks;
};

// When one device occurs twice the last row counts.
constexpr hid_blacklist hid_blacklist_table[] = {
	{0x06d6, 0x0025, 0x20},       {0x06d6, 0x0026, 0x20},     {0x0433, 0x1101, 0x20},
	{0x05fe, 0x0014, 0x20},       {0x078b, 0x0010, 0x60},     {0x078b, 0x0020, 0x60},
	{0x078b, 0x0030, 0x60},       {0x08b7, 0x0001, 0x20},     {0x073e, 0x0301, 0x20},
	{0x1926, 0x0003, 0x40},       {0x06a3, 0xff17, 0x20},     {0x0663, 0x0103, 0x20},
	{0x15a4, 0x9016, 0x10000000}, {0x0810, 0x0001, 0x10040},  {0x0b43, 0x0003, 0x40},
	{0x0557, 0x2004, 0x8},        {0x0557, 0x2202, 0x8},      {0x0557, 0x2204, 0x8},
	{0x0557, 0x2205, 0x8},        {0x0557, 0x2208, 0x8},      {0x068e, 0x00f4, 0x8},
	{0x068e, 0x00ff, 0x8},        {0x068e, 0x00f2, 0x8},      {0x0c0b, 0x5fab, 0x8},
	{0x04e7, 0x0020, 0x8},        {0x0430, 0xcdab, 0x8},      {0x062a, 0x0201, 0x8},
	{0x5543, 0x0042, 0x40},       {0x0925, 0x8866, 0x10048},  {0x0925, 0x8800, 0x48},
	{0x6666, 0x8802, 0x48},       {0x6677, 0x8802, 0x48},     {0x1c4f, 0x0002, 0x20000000},
};
static_assert(sizeof(hid_blacklist_table) / sizeof(hid_blacklist_table[0]) == 33);

struct dquirk {
	struct hid_blacklist item;
	struct list_head node;
};

LIST_HEAD(dquirks_list);
DECLARE_ANON_RWSEM(dquirks_rwsem);

// The quirks the parameter gave a device, copied under the lock.
bool usbhid_exists_dquirk(u16 idVendor, u16 idProduct, u32 *quirks)
{
	rwsem_read_guard guard(&dquirks_rwsem);
	struct dquirk *q;
	list_for_each_entry(q, &dquirks_list, node) {
		if (q->item.idVendor == idVendor && q->item.idProduct == idProduct) {
			*quirks = q->item.quirks;
			printk(KERN_DEBUG "Found dynamic quirk 0x%x for USB HID vendor 0x%hx prod 0x%hx\n", *quirks,
			       idVendor, idProduct);
			return true;
		}
	}
	return false;
}

const hid_blacklist *usbhid_exists_squirk(u16 idVendor, u16 idProduct)
{
	const hid_blacklist *found = nullptr;
	for (const auto &b : hid_blacklist_table)
		if (b.idVendor == idVendor && b.idProduct == idProduct)
			found = &b;
	if (found)
		printk(KERN_DEBUG "Found squirk 0x%x for USB HID vendor 0x%hx prod 0x%hx\n", found->quirks, idVendor,
		       idProduct);
	return found;
}

} // namespace

int usbhid_modify_dquirk(u16 idVendor, u16 idProduct, u32 quirks)
{
	if (idVendor == 0) {
		printk(KERN_DEBUG "Cannot add a quirk with idVendor = 0\n");
		return -EINVAL;
	}
	struct dquirk *q_new = (struct dquirk *)kmalloc(sizeof(*q_new), GFP_KERNEL);
	if (!q_new)
		return -ENOMEM;
	q_new->item = {idVendor, idProduct, quirks};

	rwsem_write_guard guard(&dquirks_rwsem);
	struct dquirk *q;
	list_for_each_entry(q, &dquirks_list, node) {
		if (q->item.idVendor == idVendor && q->item.idProduct == idProduct) {
			list_replace(&q->node, &q_new->node);
			kfree(q);
			return 0;
		}
	}
	list_add_tail(&q_new->node, &dquirks_list);
	return 0;
}

int usbhid_quirks_init(char **quirks_param)
{
	for (int n = 0; n < MAX_USBHID_BOOT_QUIRKS && quirks_param[n]; n++) {
		unsigned short idVendor, idProduct;
		u32 quirks;
		int m = sscanf(quirks_param[n], "0x%hx:0x%hx:0x%x", &idVendor, &idProduct, &quirks);
		if (m != 3 || usbhid_modify_dquirk(idVendor, idProduct, quirks) != 0)
			printk(KERN_WARNING "Could not parse HID quirk module param %s\n", quirks_param[n]);
	}
	return 0;
}

void usbhid_quirks_exit(void)
{
	rwsem_write_guard guard(&dquirks_rwsem);
	struct dquirk *q, *next;
	list_for_each_entry_safe(q, next, &dquirks_list, node) {
		list_del(&q->node);
		kfree(q);
	}
}

u32 usbhid_lookup_quirk(u16 idVendor, u16 idProduct)
{
	// A whole product range of one vendor hangs on the initial reads.
	if (idVendor == 0x0404 && idProduct >= 0x0300 && idProduct <= 0x03ff)
		return HID_QUIRK_NO_INIT_REPORTS;
	u32 quirks = 0;
	if (usbhid_exists_dquirk(idVendor, idProduct, &quirks))
		return quirks;
	const hid_blacklist *b = usbhid_exists_squirk(idVendor, idProduct);
	return b ? b->quirks : 0;
}
EXPORT_SYMBOL(usbhid_lookup_quirk);

}
