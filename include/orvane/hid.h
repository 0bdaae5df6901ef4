// include/orvane/hid.h: HID devices, their parsed reports, fields and
// usages, the "hid" bus with its drivers and transports, report processing,
// the mapping to input devices and the debug files.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/device.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

struct module;
struct dentry;
struct seq_file;
struct input_dev;

extern "C" {

struct hid_device;
struct hid_report;
struct hid_field;
struct hid_usage;
struct hid_input;

// Parser limits.
#define HID_MAX_COLLECTION_STACK 4  // nested collections
#define HID_MAX_GLOBAL_STACK     4  // pushed global states
#define HID_MAX_USAGES           12288 // per main item
#define HID_MAX_REPORT_SIZE      96 // bits of one value
#define HID_MAX_REPORT_COUNT     12288
#define HID_MAX_FIELDS           64 // per report
#define HID_MAX_IDS              256 // report ids 0-255 per kind
#define HID_REPORT_TYPES         3
#define HID_DEFAULT_COLLECTIONS  16 // first size of the collection array

// Report kinds.
#define HID_INPUT_REPORT   0
#define HID_OUTPUT_REPORT  1
#define HID_FEATURE_REPORT 2

// Item types and tags of report descriptors.
#define HID_ITEM_FORMAT_SHORT 0
#define HID_ITEM_FORMAT_LONG  1
#define HID_ITEM_TAG_LONG     15

#define HID_ITEM_TYPE_MAIN     0
#define HID_ITEM_TYPE_GLOBAL   1
#define HID_ITEM_TYPE_LOCAL    2
#define HID_ITEM_TYPE_RESERVED 3

#define HID_MAIN_ITEM_TAG_INPUT            8
#define HID_MAIN_ITEM_TAG_OUTPUT           9
#define HID_MAIN_ITEM_TAG_BEGIN_COLLECTION 10
#define HID_MAIN_ITEM_TAG_FEATURE          11
#define HID_MAIN_ITEM_TAG_END_COLLECTION   12

// Data bits of input, output and feature items (hid_field.flags).
#define HID_MAIN_ITEM_CONSTANT      0x001
#define HID_MAIN_ITEM_VARIABLE      0x002
#define HID_MAIN_ITEM_RELATIVE      0x004
#define HID_MAIN_ITEM_WRAP          0x008
#define HID_MAIN_ITEM_NONLINEAR     0x010
#define HID_MAIN_ITEM_NO_PREFERRED  0x020
#define HID_MAIN_ITEM_NULL_STATE    0x040
#define HID_MAIN_ITEM_VOLATILE      0x080
#define HID_MAIN_ITEM_BUFFERED_BYTE 0x100

#define HID_GLOBAL_ITEM_TAG_USAGE_PAGE       0
#define HID_GLOBAL_ITEM_TAG_LOGICAL_MINIMUM  1
#define HID_GLOBAL_ITEM_TAG_LOGICAL_MAXIMUM  2
#define HID_GLOBAL_ITEM_TAG_PHYSICAL_MINIMUM 3
#define HID_GLOBAL_ITEM_TAG_PHYSICAL_MAXIMUM 4
#define HID_GLOBAL_ITEM_TAG_UNIT_EXPONENT    5
#define HID_GLOBAL_ITEM_TAG_UNIT             6
#define HID_GLOBAL_ITEM_TAG_REPORT_SIZE      7
#define HID_GLOBAL_ITEM_TAG_REPORT_ID        8
#define HID_GLOBAL_ITEM_TAG_REPORT_COUNT     9
#define HID_GLOBAL_ITEM_TAG_PUSH             10
#define HID_GLOBAL_ITEM_TAG_POP              11

#define HID_LOCAL_ITEM_TAG_USAGE         0
#define HID_LOCAL_ITEM_TAG_USAGE_MINIMUM 1
#define HID_LOCAL_ITEM_TAG_USAGE_MAXIMUM 2
#define HID_LOCAL_ITEM_TAG_DELIMITER     10

// Collection types.
#define HID_COLLECTION_PHYSICAL    0
#define HID_COLLECTION_APPLICATION 1
#define HID_COLLECTION_LOGICAL     2

// Usage pages (high half of a usage) and usages the core itself knows.
#define HID_UP_UNDEFINED 0x00000000u
#define HID_UP_GENDESK   0x00010000u
#define HID_UP_SIMULATION 0x00020000u
#define HID_UP_KEYBOARD  0x00070000u
#define HID_UP_LED       0x00080000u
#define HID_UP_BUTTON    0x00090000u
#define HID_UP_ORDINAL   0x000a0000u
#define HID_UP_CONSUMER  0x000c0000u
#define HID_UP_DIGITIZER 0x000d0000u
#define HID_UP_PID       0x000f0000u
#define HID_UP_HPVENDOR  0xff7f0000u
#define HID_UP_MSVENDOR  0xff000000u
#define HID_UP_CUSTOM    0x00ff0000u
#define HID_UP_LOGIVENDOR 0xffbc0000u

#define HID_USAGE_PAGE 0xffff0000u
#define HID_USAGE      0x0000ffffu

#define HID_GD_POINTER  0x00010001u
#define HID_GD_MOUSE    0x00010002u
#define HID_GD_JOYSTICK 0x00010004u
#define HID_GD_GAMEPAD  0x00010005u
#define HID_GD_KEYBOARD 0x00010006u
#define HID_GD_KEYPAD   0x00010007u
#define HID_KB_ERROR_ROLLOVER 0x00070001u // an array value that carries no key state

// Buses (hid_device.bus) and device kinds (hid_device.type).
#define BUS_USB       0x03
#define BUS_BLUETOOTH 0x05
#define HID_TYPE_OTHER    0
#define HID_TYPE_USBMOUSE 1

// hid_device.status
#define HID_STAT_ADDED  0x1
#define HID_STAT_PARSED 0x2

// hid_device.claimed
#define HID_CLAIMED_INPUT  0x1
#define HID_CLAIMED_HIDDEV 0x2
#define HID_CLAIMED_HIDRAW 0x4

// Connect mask of hid_connect.
#define HID_CONNECT_HIDINPUT       0x01
#define HID_CONNECT_HIDINPUT_FORCE 0x02
#define HID_CONNECT_HIDRAW         0x04
#define HID_CONNECT_HIDDEV         0x08
#define HID_CONNECT_HIDDEV_FORCE   0x10
#define HID_CONNECT_FF             0x20
#define HID_CONNECT_DEFAULT        0x2d

// Quirk bits of hid_device.quirks (set by the transport and the mapping).
#define HID_QUIRK_INVERT              0x00000001u
#define HID_QUIRK_NOTOUCH             0x00000002u
#define HID_QUIRK_IGNORE              0x00000004u
#define HID_QUIRK_NOGET               0x00000008u
#define HID_QUIRK_BADPAD              0x00000020u
#define HID_QUIRK_MULTI_INPUT         0x00000040u
#define HID_QUIRK_SKIP_OUTPUT_REPORTS 0x00010000u
#define HID_QUIRK_FULLSPEED_INTERVAL  0x10000000u
#define HID_QUIRK_NO_INIT_REPORTS     0x20000000u

// Id tables: HID_ANY_ID matches every vendor or product; usage and report
// tables of drivers end with HID_TERMINATOR.
#define HID_ANY_ID     0xffffffffu
#define HID_TERMINATOR 0xfffffffeu

// The ring of one "events" reader: 511 of its 512 bytes are used.
#define HID_DEBUG_BUFSIZE 512

struct hid_collection {
	u32 type;  // HID_COLLECTION_*, other values as they come
	u32 usage;
	u32 level; // nesting depth from 0
};

struct hid_usage {
	u32 hid; // page << 16 | usage id
	u32 owner_collection;
	// Input mapping (hid-input).
	u16 code;
	u8 type; // event type, 0 unmapped
	s8 hat_low;
	s8 hat_high;
	s8 hat_last; // fixed d-pad direction 1-8
};

struct hid_field {
	u32 physical;    // usages of the innermost enclosing collections
	u32 logical;
	u32 application;
	struct hid_usage *usage;
	u32 usage_count;
	u32 flags;       // HID_MAIN_ITEM_*
	u32 bit_offset;  // in the payload after the id byte
	u32 report_size; // bits of one value
	u32 report_count;
	u32 kind;        // report kind
	s32 *value;      // report_count values: last received or to be sent
	s32 logical_minimum;
	s32 logical_maximum;
	s32 physical_minimum;
	s32 physical_maximum;
	s32 unit_exponent;
	u32 unit;
	struct hid_report *report;
	u32 index; // position in the report
	struct hid_input *hidinput;
	u16 dpad_state;
};

struct hid_report {
	struct list_head list;
	u32 id;
	u32 type; // report kind
	struct hid_field *field[HID_MAX_FIELDS];
	u32 field_count;
	u32 size; // bits of all fields after the id byte
	struct hid_device *device;
};

struct hid_report_set {
	int has_ids; // 1 once a report id other than 0 is declared
	struct list_head list; // in declaration order
	struct hid_report *by_id[HID_MAX_IDS];
};

// What a transport does for its devices.
struct hid_transport_ops {
	int (*start)(struct hid_device *hdev);
	void (*stop)(struct hid_device *hdev);
	int (*open)(struct hid_device *hdev);
	void (*close)(struct hid_device *hdev);
	int (*power)(struct hid_device *hdev, int level);
	// Output events of the device's input devices (LEDs, force feedback).
	int (*hidinput_input_event)(struct input_dev *dev, unsigned int type, unsigned int code, int value);
	// Reads the report descriptor and hands it to hid_parse_report.
	int (*parse)(struct hid_device *hdev);
};

// One input device of a HID device (in hid_device.input_list).
struct hid_input {
	struct list_head list;
	struct hid_report *report;
	struct input_dev *input;
};

struct hid_device {
	u8 *rdesc;
	u32 rdesc_size;
	struct hid_collection *collection;
	u32 collection_slots;
	u32 collection_count;
	u32 application_count;
	u16 bus;
	u32 vendor;
	u32 product;
	u32 version; // bcdHID
	int type;    // HID_TYPE_*
	u32 country_code;
	struct hid_report_set reports[HID_REPORT_TYPES];
	struct device dev;
	struct hid_driver *driver;
	const struct hid_transport_ops *transport;
	u32 status;  // HID_STAT_*
	u32 claimed; // HID_CLAIMED_*
	u32 quirks;  // HID_QUIRK_*
	struct list_head input_list;
	void *hiddev;
	void *hidraw;
	int minor;
	int open; // kept by the transport
	char name[128];
	char phys[64];
	char uniq[64];
	void *driver_data;
	int (*ff_setup)(struct hid_device *hdev);
	int (*hiddev_attach)(struct hid_device *hdev, unsigned int force);
	void (*hiddev_detach)(struct hid_device *hdev);
	void (*hiddev_event)(struct hid_device *hdev, struct hid_field *field, struct hid_usage *usage, s32 value);
	void (*hiddev_report)(struct hid_device *hdev, struct hid_report *report);
	// Sends a raw output report (data[0] is its id) past the queues; the
	// transport sets it. Answers the bytes sent or a negative error.
	ssize_t (*hid_output_raw_report)(struct hid_device *hdev, u8 *data, size_t count, unsigned char report_type);
	// Debug files.
	int debug; // 1 while the entries exist
	struct dentry *debug_dir;
	struct dentry *debug_rdesc;
	struct dentry *debug_events;
	struct list_head debug_list; // open "events" readers, hid_debug_list
	struct waitqueue_head debug_wait;
};

static inline struct hid_device *to_hid_device(struct device *dev) { return container_of(dev, struct hid_device, dev); }
static inline void *hid_get_drvdata(struct hid_device *hdev) { return dev_get_drvdata(&hdev->dev); }
static inline void hid_set_drvdata(struct hid_device *hdev, void *data) { dev_set_drvdata(&hdev->dev, data); }

struct hid_id_entry {
	u16 bus; // 0 ends a table
	u32 vendor;
	u32 product;
	unsigned long driver_data;
};

// A row of a driver's report table: the kinds its raw-event hook wants.
struct hid_report_id {
	u32 report_type; // HID_ANY_ID for all; HID_TERMINATOR ends the table
};

// A row of a driver's usage table: the usages its event hook wants.
struct hid_usage_id {
	u32 usage_hid;
	u32 usage_type; // HID_TERMINATOR ends the table
	u32 usage_code;
};

// An id added through the driver's "new_id" file.
struct hid_dynid {
	struct list_head list;
	struct hid_id_entry id;
};

struct hid_driver {
	const char *name;
	const struct hid_id_entry *id_table;
	struct list_head dyn_list;
	spinlock_t dyn_lock;
	int (*probe)(struct hid_device *hdev, const struct hid_id_entry *id);
	void (*remove)(struct hid_device *hdev);
	const struct hid_report_id *report_table;
	int (*raw_event)(struct hid_device *hdev, struct hid_report *report, u8 *data, int size);
	const struct hid_usage_id *usage_table;
	int (*event)(struct hid_device *hdev, struct hid_field *field, struct hid_usage *usage, s32 value);
	void (*report_fixup)(struct hid_device *hdev, u8 *data, unsigned int size);
	// May map a usage itself (> 0), refuse it (< 0) or leave it (0); bit
	// and max name the input device's bitmap and limit for the code.
	int (*input_mapping)(struct hid_device *hdev, struct hid_input *hidinput, struct hid_field *field,
			     struct hid_usage *usage, u32 **bit, int *max);
	// After the mapping: a negative answer leaves the usage unmapped.
	int (*input_mapped)(struct hid_device *hdev, struct hid_input *hidinput, struct hid_field *field,
			    struct hid_usage *usage, u32 **bit, int *max);
	struct driver_desc driver;
};

static inline struct hid_driver *to_hid_driver(struct driver_desc *drv)
{
	return container_of(drv, struct hid_driver, driver);
}

// One open "events" file.
struct hid_debug_list {
	char *hid_debug_buf; // HID_DEBUG_BUFSIZE bytes
	int head; // next byte to read
	int tail; // next byte to write
	struct hid_device *hdev;
	struct list_head node; // in hid_device.debug_list
	struct mutex read_mutex;
};

extern struct bus_type hid_bus_type;
extern int hid_debug; // parameter "debug": parser messages

// --- Core: devices, drivers, parsing, connecting ---

// A zeroed device on the bus, or ERR_PTR(-ENOMEM).
struct hid_device *hid_allocate_device(void);
int hid_add_device(struct hid_device *hdev);
void hid_destroy_device(struct hid_device *hdev);
int __hid_register_driver(struct hid_driver *hdrv, struct module *owner, const char *mod_name);
#define hid_register_driver(hdrv) __hid_register_driver((hdrv), nullptr, nullptr)
void hid_unregister_driver(struct hid_driver *hdrv);
// 0, -ENOMEM or -EINVAL; the transport's parse hook calls it.
int hid_parse_report(struct hid_device *hdev, u8 *start, unsigned int size);
int hid_connect(struct hid_device *hdev, unsigned int connect_mask);
void hid_disconnect(struct hid_device *hdev);
int hid_check_keys_pressed(struct hid_device *hdev);

// --- Report processing ---

// From the transport's completions (interrupt context): 0, -1 or -ENODEV.
int hid_input_report(struct hid_device *hdev, int type, u8 *data, int size, int interrupt);
void hid_report_raw_event(struct hid_device *hdev, int type, u8 *data, int size, int interrupt);
// Assembles the report (id byte first when not 0) into data.
void hid_output_report(struct hid_report *report, u8 *data);
int hid_set_field(struct hid_field *field, unsigned int offset, s32 value);

// --- Mapping to input devices (hid-input) ---

// 0, or -1 when the device is not claimed by input.
int hidinput_connect(struct hid_device *hdev, unsigned int force);
void hidinput_disconnect(struct hid_device *hdev);
void hidinput_usage_event(struct hid_device *hdev, struct hid_field *field, struct hid_usage *usage, s32 value);
void hidinput_report_event(struct hid_device *hdev, struct hid_report *report);
// The usage index of the output field with that event, or -1.
int hidinput_find_field(struct hid_device *hdev, unsigned int type, unsigned int code, struct hid_field **field);

// --- Debug files ---

void hid_debug_init(void);
void hid_debug_exit(void);
void hid_debug_register(struct hid_device *hdev, const char *name);
void hid_debug_unregister(struct hid_device *hdev);
// Appends text and its zero byte to every open "events" reader (atomic).
void hid_debug_event(struct hid_device *hdev, const char *buf);
void hid_dump_input(struct hid_device *hdev, struct hid_usage *usage, s32 value);
// Writes "page.usage" into f, or without f into a new buffer the caller
// frees (null when none can be had).
char *hid_resolv_usage(unsigned usage, struct seq_file *f);
void hid_dump_field(struct hid_field *field, int n, struct seq_file *f);
void hid_dump_device(struct hid_device *hdev, struct seq_file *f);

}
