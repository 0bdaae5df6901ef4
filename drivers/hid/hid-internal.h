// drivers/hid/hid-internal.h: what the HID core's files share among
// themselves and with their tests: the start-up calls, the parser
// messages and the report lookup of report processing.
#pragma once
#include <orvane/hid.h>
#include <orvane/printk.h>

extern "C" {

// The parser's and report processing's debug messages, only with "debug" set.
#define dbg_hid(fmt, ...)                                                                          \
	do {                                                                                       \
		if (hid_debug)                                                                     \
			printk(KERN_DEBUG "%s: " fmt, "drivers/hid/hid-core", ##__VA_ARGS__);      \
	} while (0)

// A row of the core's fixed device lists; HID_ANY_ID matches any id, a
// row with bus 0 ends a list.
struct hid_list_entry {
	u16 bus;
	u32 vendor;
	u32 product;
};

extern const struct hid_list_entry hid_ignore_list[];
extern const struct hid_list_entry hid_mouse_ignore_list[];
extern const struct hid_list_entry hid_have_special_driver[];
extern const struct hid_list_entry hid_hiddev_list[];
bool hid_list_match(const struct hid_device *hdev, const struct hid_list_entry *list);

// Start-up (core level) and exit of the HID core.
int hid_init(void);
void hid_exit(void);

// The report of that kind a received packet names: the first byte is its
// id when the kind uses numbered reports. Null for an undefined id.
struct hid_report *hid_report_of_packet(struct hid_device *hdev, int type, const u8 *data, int size);

}
