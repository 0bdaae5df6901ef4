// drivers/hid/hid-core.cpp: the HID core: the report-descriptor parser,
// HID devices and their life cycle, the "hid" bus with its matching,
// probing and dynamic ids, driver registration and connecting devices to
// their users.
#include "hid-internal.h"
#include <orvane/atomic.h>
#include <orvane/bug.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/input.h>
#include <orvane/kobject_uevent.h>
#include <orvane/moduleparam.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/vsprintf.h>

extern "C" {

// Turns on parser and driver debug output. The 0600 mode below lets only root read or change it
// through sysfs.
int hid_debug;
module_param_named(debug, "hid.debug", hid_debug, int, 0600);
EXPORT_SYMBOL(hid_debug);

}

namespace {

// ---- parser state ----

struct hid_global {
	// Global items fill this state and it stays in force across main items until another global
	// item changes it or a pop restores an older copy. hid_add_field copies from it into each
	// field it builds.
	u32 usage_page;
	s32 logical_minimum;
	s32 logical_maximum;
	s32 physical_minimum;
	s32 physical_maximum;
	s32 unit_exponent;
	u32 unit;
	u32 report_id;
	u32 report_size;
	u32 report_count;
};

// Local items fill this state for the next main item only: hid_parser_main zeroes the whole
// structure after every main item, whether or not that item succeeded. The first two arrays run in
// parallel, and usage_index is the number of entries in use.
struct hid_local {
	u32 usage[HID_MAX_USAGES];
	u32 collection_index[HID_MAX_USAGES]; // collection open when the usage came
	u32 usage_index;
	u32 usage_minimum;
	u32 delimiter_depth;
	u32 delimiter_branch;
};

// Lives for one run of hid_parse_report. The collection stack holds indexes into
// device->collection instead of pointers, because open_collection may move that array when it
// grows.
struct hid_parser {
	struct hid_global global;
	struct hid_global global_stack[HID_MAX_GLOBAL_STACK];
	u32 global_stack_ptr;
	struct hid_local local;
	u32 collection_stack[HID_MAX_COLLECTION_STACK];
	u32 collection_stack_ptr;
	struct hid_device *device;
};

// One decoded item. longdata points into the descriptor buffer itself, so an item must not outlive
// that buffer.
struct hid_item {
	unsigned format;
	u8 size; // data bytes: 0, 1, 2 or 4 (long items: any)
	u8 type;
	u8 tag;
	u32 data; // short items, little-endian as fetched
	const u8 *longdata;
};

u32 item_udata(const struct hid_item *item) { return item->data; }

// Sign-extends from the width the item was sent with: a one-byte 0x81 gives -127, while the
// two-byte 0x0081 gives 129. An item without data counts as 0.
s32 item_sdata(const struct hid_item *item)
{
	switch (item->size) {
	case 1: return (s8)item->data;
	case 2: return (s16)item->data;
	case 4: return (s32)item->data;
	}
	return 0;
}

// The next item of [start, end), or null when none fits in what is left.
const u8 *fetch_item(const u8 *start, const u8 *end, struct hid_item *item)
{
	if (start >= end)
		return nullptr;
	// The prefix byte packs the size in bits 0-1, the type in bits 2-3 and the tag in bits 4-7.
	// For example 0x75 0x08 is size 1, type 1, tag 7, with data 8.
	u8 b = *start++;
	item->type = (b >> 2) & 3;
	item->tag = (b >> 4) & 15;
	item->data = 0;
	item->longdata = nullptr;
	if (item->tag == HID_ITEM_TAG_LONG) {
		item->format = HID_ITEM_FORMAT_LONG;
		// A long item has two more header bytes, its data length and its real tag, and both must
		// be present before they are read. The tag then replaces the marker value taken from the
		// prefix.
		if (end - start < 2)
			return nullptr;
		item->size = *start++;
		item->tag = *start++;
		if (end - start < item->size)
			return nullptr;
		item->longdata = start;
		return start + item->size;
	}
	item->format = HID_ITEM_FORMAT_SHORT;
	// The two size bits can't express 4 directly, so code 3 stands for four data bytes.
	item->size = b & 3;
	if (item->size == 3)
		item->size = 4;
	// Comparing against the bytes left, instead of forming start + size first, keeps the pointer
	// inside the buffer when the item is cut short.
	if (end - start < item->size)
		return nullptr;
	// Data bytes arrive low byte first: 0x26 0xff 0x00 has size 2 and yields 0x00ff.
	for (unsigned i = 0; i < item->size; i++)
		item->data |= (u32)start[i] << (8 * i);
	return start + item->size;
}

// ---- reports and fields ----

struct hid_report *hid_register_report(struct hid_device *device, unsigned type, unsigned id)
{
	struct hid_report_set *set = device->reports + type;
	// Several main items may describe the same report, so an existing one is returned and
	// hid_add_field appends to it. The caller must pass an id below HID_MAX_IDS, which the global
	// parser enforces for numbered reports.
	if (set->by_id[id])
		return set->by_id[id];
	auto *report = (struct hid_report *)kzalloc(sizeof(struct hid_report), GFP_KERNEL);
	if (!report)
		return nullptr;
	if (id != 0)
		set->has_ids = 1;
	report->id = id;
	report->type = type;
	report->size = 0;
	report->device = device;
	set->by_id[id] = report;
	list_add_tail(&report->list, &set->list);
	return report;
}

// One allocation holds the field, its usages and its values.
struct hid_field *hid_register_field(struct hid_report *report, unsigned usages, unsigned values)
{
	// The layout is the field, then the usage array, then the value array. hid_free_report relies
	// on this and frees a field with a single kfree.
	size_t size = sizeof(struct hid_field) + usages * sizeof(struct hid_usage) + values * sizeof(s32);
	auto *field = (struct hid_field *)kzalloc(size, GFP_KERNEL);
	if (!field)
		return nullptr;
	// The caller must have checked field_count against HID_MAX_FIELDS, since nothing is checked
	// before the pointer is stored here.
	field->index = report->field_count;
	report->field[report->field_count++] = field;
	field->usage = (struct hid_usage *)(field + 1);
	field->value = (s32 *)(field->usage + usages);
	field->report = report;
	return field;
}

void hid_free_report(struct hid_report *report)
{
	for (unsigned n = 0; n < report->field_count; n++)
		kfree(report->field[n]);
	kfree(report);
}

// Empties all report tables but leaves them usable, so it serves both the final release and the
// start of a new parse. The list heads are reinitialized because the reports linked on them have
// just been freed.
void hid_free_reports(struct hid_device *device)
{
	for (unsigned i = 0; i < HID_REPORT_TYPES; i++) {
		struct hid_report_set *set = device->reports + i;
		for (unsigned j = 0; j < HID_MAX_IDS; j++) {
			if (set->by_id[j])
				hid_free_report(set->by_id[j]);
			set->by_id[j] = nullptr;
		}
		set->has_ids = 0;
		INIT_LIST_HEAD(&set->list);
	}
}

// ---- items ----

int hid_add_usage(struct hid_parser *parser, u32 usage)
{
	struct hid_local *local = &parser->local;
	// A full table makes the call fail, which ends the whole parse. This also bounds the usage
	// maximum loop, however wide a range the descriptor gives.
	if (local->usage_index >= HID_MAX_USAGES) {
		dbg_hid("usage index exceeded\n");
		return -1;
	}
	local->usage[local->usage_index] = usage;
	// The collection is noted now, per usage, and later becomes the usage's owner_collection. With
	// no collection open, index 0 is used.
	local->collection_index[local->usage_index] =
		parser->collection_stack_ptr ? parser->collection_stack[parser->collection_stack_ptr - 1] : 0;
	local->usage_index++;
	return 0;
}

int open_collection(struct hid_parser *parser, unsigned type)
{
	struct hid_device *device = parser->device;
	// Only the first usage names a collection. If none was given this reads 0, because the local
	// state is cleared after each main item.
	u32 usage = parser->local.usage[0];
	if (parser->collection_stack_ptr == HID_MAX_COLLECTION_STACK) {
		dbg_hid("collection stack overflow\n");
		return -1;
	}
	// The array doubles when full. The new half is zeroed, and the old array is freed only after
	// its copy exists, so a failed allocation leaves the device with its old array intact.
	if (device->collection_count == device->collection_slots) {
		u32 slots = device->collection_slots * 2;
		auto *c = (struct hid_collection *)kmalloc(slots * sizeof(struct hid_collection), GFP_KERNEL);
		if (!c) {
			dbg_hid("failed to reallocate collection array\n");
			return -1;
		}
		memcpy(c, device->collection, device->collection_slots * sizeof(struct hid_collection));
		memset(c + device->collection_slots, 0, device->collection_slots * sizeof(struct hid_collection));
		kfree(device->collection);
		device->collection = c;
		device->collection_slots = slots;
	}
	// The index is pushed before the count goes up, so it refers to the entry filled in below. The
	// level is the depth counted from 0, so an outermost collection gets level 0.
	parser->collection_stack[parser->collection_stack_ptr++] = device->collection_count;
	struct hid_collection *collection = device->collection + device->collection_count++;
	collection->type = type;
	collection->usage = usage;
	collection->level = parser->collection_stack_ptr - 1;
	if (type == HID_COLLECTION_APPLICATION)
		device->application_count++;
	return 0;
}

int close_collection(struct hid_parser *parser)
{
	if (!parser->collection_stack_ptr) {
		dbg_hid("collection stack underflow\n");
		return -1;
	}
	// Only the parser's stack shrinks. The collection stays in the device's array, where
	// hid_connect later looks through it.
	parser->collection_stack_ptr--;
	return 0;
}

// The usage of the innermost open collection of that type, 0 when none.
u32 hid_lookup_collection(struct hid_parser *parser, unsigned type)
{
	// Walks from the top of the stack down, so the innermost match wins. The test comes before the
	// decrement, which lets the unsigned counter end cleanly at 0.
	for (u32 n = parser->collection_stack_ptr; n-- > 0;) {
		struct hid_collection *c = parser->device->collection + parser->collection_stack[n];
		if (c->type == type)
			return c->usage;
	}
	return 0;
}

// Builds one field from an input, output or feature item. Space in the report is claimed before
// anything can be skipped, so that the offsets of later fields stay right even when this item
// yields no field.
int hid_add_field(struct hid_parser *parser, unsigned report_type, unsigned flags)
{
	struct hid_report *report = hid_register_report(parser->device, report_type, parser->global.report_id);
	if (!report) {
		dbg_hid("hid_register_report failed\n");
		return -1;
	}
	if (parser->global.logical_maximum < parser->global.logical_minimum) {
		dbg_hid("logical range invalid %d %d\n", parser->global.logical_minimum,
			parser->global.logical_maximum);
		return -1;
	}
	u32 offset = report->size;
	// The product is taken in 64 bits so that the length check below sees the true sum.
	u64 bits = (u64)parser->global.report_size * parser->global.report_count;
	// A size past 32 bits would wrap and put later fields over earlier ones.
	if (offset + bits > 0xffffffffull) {
		dbg_hid("report %u is too long\n", report->id);
		return -1;
	}
	// For example, eight 1-bit values followed by 8 bits without usages bring the size to 16. The
	// padding makes no field, yet the next one starts at bit 16.
	report->size = (u32)(offset + bits);

	// Without usages the item only reserves bits.
	if (!parser->local.usage_index)
		return 0;
	// There is one usage slot per value, or more if the descriptor listed more usages than values.
	u32 usages = parser->local.usage_index > parser->global.report_count ? parser->local.usage_index
									      : parser->global.report_count;
	// Fields beyond the table are dropped without failing the parse. Their bits were already
	// counted above.
	if (report->field_count >= HID_MAX_FIELDS) {
		dbg_hid("too many fields in report\n");
		return 0;
	}
	struct hid_field *field = hid_register_field(report, usages, parser->global.report_count);
	if (!field)
		return -1;
	field->physical = hid_lookup_collection(parser, HID_COLLECTION_PHYSICAL);
	field->logical = hid_lookup_collection(parser, HID_COLLECTION_LOGICAL);
	field->application = hid_lookup_collection(parser, HID_COLLECTION_APPLICATION);
	for (u32 i = 0; i < usages; i++) {
		// When there are fewer usages than values, the last usage is repeated. With 3 usages and a
		// count of 8, slots 3 to 7 all take usage 2.
		u32 j = i < parser->local.usage_index ? i : parser->local.usage_index - 1;
		field->usage[i].hid = parser->local.usage[j];
		field->usage[i].owner_collection = parser->local.collection_index[j];
	}
	field->usage_count = usages;
	field->flags = flags;
	field->bit_offset = offset;
	field->kind = report_type;
	field->report_size = parser->global.report_size;
	field->report_count = parser->global.report_count;
	field->logical_minimum = parser->global.logical_minimum;
	field->logical_maximum = parser->global.logical_maximum;
	field->physical_minimum = parser->global.physical_minimum;
	field->physical_maximum = parser->global.physical_maximum;
	field->unit_exponent = parser->global.unit_exponent;
	field->unit = parser->global.unit;
	return 0;
}

int hid_parser_main(struct hid_parser *parser, struct hid_item *item)
{
	u32 data = item_udata(item);
	int ret;
	switch (item->tag) {
	case HID_MAIN_ITEM_TAG_BEGIN_COLLECTION:
		ret = open_collection(parser, data & 0xff);
		break;
	case HID_MAIN_ITEM_TAG_END_COLLECTION:
		ret = close_collection(parser);
		break;
	case HID_MAIN_ITEM_TAG_INPUT:
		ret = hid_add_field(parser, HID_INPUT_REPORT, data);
		break;
	case HID_MAIN_ITEM_TAG_OUTPUT:
		ret = hid_add_field(parser, HID_OUTPUT_REPORT, data);
		break;
	case HID_MAIN_ITEM_TAG_FEATURE:
		ret = hid_add_field(parser, HID_FEATURE_REPORT, data);
		break;
	default:
		dbg_hid("unknown main item tag 0x%x\n", item->tag);
		ret = 0;
	}
	// Runs after unknown tags too, so usages gathered for an ignored main item don't leak into the
	// next one.
	memset(&parser->local, 0, sizeof(parser->local));
	return ret;
}

int hid_parser_global(struct hid_parser *parser, struct hid_item *item)
{
	struct hid_global *g = &parser->global;
	switch (item->tag) {
	case HID_GLOBAL_ITEM_TAG_PUSH:
		if (parser->global_stack_ptr == HID_MAX_GLOBAL_STACK) {
			dbg_hid("global enviroment stack overflow\n");
			return -1;
		}
		// A push stores a copy and leaves the current values in force, so a descriptor can change
		// a few of them and return to the rest with a pop.
		parser->global_stack[parser->global_stack_ptr++] = *g;
		return 0;
	case HID_GLOBAL_ITEM_TAG_POP:
		if (!parser->global_stack_ptr) {
			dbg_hid("global enviroment stack underflow\n");
			return -1;
		}
		*g = parser->global_stack[--parser->global_stack_ptr];
		return 0;
	case HID_GLOBAL_ITEM_TAG_USAGE_PAGE:
		g->usage_page = item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_LOGICAL_MINIMUM:
		g->logical_minimum = item_sdata(item);
		return 0;
	// The sign of the minimum decides how the maximum is read, so the minimum has to come first. A
	// one-byte 0xff is 255 after a minimum of 0, but -1 after a minimum of -127.
	case HID_GLOBAL_ITEM_TAG_LOGICAL_MAXIMUM:
		g->logical_maximum = g->logical_minimum < 0 ? item_sdata(item) : (s32)item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_PHYSICAL_MINIMUM:
		g->physical_minimum = item_sdata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_PHYSICAL_MAXIMUM:
		g->physical_maximum = g->physical_minimum < 0 ? item_sdata(item) : (s32)item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_UNIT_EXPONENT:
		g->unit_exponent = item_sdata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_UNIT:
		g->unit = item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_SIZE:
		g->report_size = item_udata(item);
		// The limits on size and count stop the parse here, before hid_add_field uses either
		// number to work out lengths and allocations.
		if (g->report_size > HID_MAX_REPORT_SIZE) {
			dbg_hid("invalid report_size %d\n", g->report_size);
			return -1;
		}
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_COUNT:
		g->report_count = item_udata(item);
		if (g->report_count > HID_MAX_REPORT_COUNT) {
			dbg_hid("invalid report_count %d\n", g->report_count);
			return -1;
		}
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_ID:
		g->report_id = item_udata(item);
		// The tables hold ids 0-255, and 0 means unnumbered.
		if (g->report_id == 0 || g->report_id >= HID_MAX_IDS) {
			dbg_hid("report_id %u is invalid\n", g->report_id);
			return -1;
		}
		return 0;
	// An unknown global tag ends the parse, unlike unknown main and local tags, which are skipped.
	default:
		dbg_hid("unknown global tag 0x%x\n", item->tag);
		return -1;
	}
}

int hid_parser_local(struct hid_parser *parser, struct hid_item *item)
{
	struct hid_local *local = &parser->local;
	// This covers delimiters as well: a closing delimiter must carry an explicit zero byte.
	if (item->size == 0) {
		dbg_hid("item data expected for local item\n");
		return -1;
	}
	// With usage page 1, a short usage 0x30 becomes 0x00010030. A four-byte usage already holds
	// its page in the upper half and is taken as it stands.
	u32 data = item_udata(item);
	// Short usages take the current page.
	if (item->tag != HID_LOCAL_ITEM_TAG_DELIMITER && item->size <= 2)
		data = (parser->global.usage_page << 16) + data;
	switch (item->tag) {
	case HID_LOCAL_ITEM_TAG_DELIMITER:
		if (data) {
			if (local->delimiter_depth != 0) {
				dbg_hid("nested delimiters\n");
				return -1;
			}
			local->delimiter_depth++;
			// Counts the delimited sets opened since the last main item. Usages are kept while
			// this is 0 or 1, and from the second set on they are treated as alternatives and
			// dropped.
			local->delimiter_branch++;
		} else {
			if (local->delimiter_depth < 1) {
				dbg_hid("bogus close delimiter\n");
				return -1;
			}
			local->delimiter_depth--;
		}
		return 0;
	case HID_LOCAL_ITEM_TAG_USAGE:
		if (local->delimiter_branch > 1) {
			dbg_hid("alternative usage ignored\n");
			return 0;
		}
		return hid_add_usage(parser, data);
	case HID_LOCAL_ITEM_TAG_USAGE_MINIMUM:
		if (local->delimiter_branch > 1) {
			dbg_hid("alternative usage ignored\n");
			return 0;
		}
		local->usage_minimum = data;
		return 0;
	// Expands the range from the stored minimum, both ends included: on page 7, 0xe0 to 0xe7 adds
	// eight usages. A maximum below the minimum adds none and is not an error.
	case HID_LOCAL_ITEM_TAG_USAGE_MAXIMUM:
		if (local->delimiter_branch > 1) {
			dbg_hid("alternative usage ignored\n");
			return 0;
		}
		// Counted in 64 bits: a maximum of 0xffffffff must not wrap.
		for (u64 n = local->usage_minimum; n <= data; n++) {
			if (hid_add_usage(parser, (u32)n)) {
				dbg_hid("hid_add_usage failed\n");
				return -1;
			}
		}
		return 0;
	default:
		dbg_hid("unknown local item tag 0x%x\n", item->tag);
		return 0;
	}
}

int hid_parser_reserved(struct hid_parser *parser, struct hid_item *item)
{
	dbg_hid("reserved item type, tag 0x%x\n", item->tag);
	return 0;
}

// ---- the bus ----

void hid_device_release(struct device *dev)
{
	struct hid_device *hdev = to_hid_device(dev);
	hid_free_reports(hdev);
	kfree(hdev->rdesc);
	kfree(hdev->collection);
	kfree(hdev);
}

bool hid_match_one_id(const struct hid_device *hdev, const struct hid_id_entry *id)
{
	// The bus must match exactly. Only vendor and product accept the wildcard.
	return id->bus == hdev->bus && (id->vendor == HID_ANY_ID || id->vendor == hdev->vendor) &&
	       (id->product == HID_ANY_ID || id->product == hdev->product);
}

// Dynamic ids stay until the driver goes, so the entry may be returned.
const struct hid_id_entry *hid_match_device(struct hid_device *hdev, struct hid_driver *hdrv)
{
	{
		spin_guard guard(&hdrv->dyn_lock);
		struct hid_dynid *dynid;
		// Dynamic ids are tried before the driver's own table, so one added at run time takes
		// precedence, along with its driver_data.
		list_for_each_entry(dynid, &hdrv->dyn_list, list) {
			if (hid_match_one_id(hdev, &dynid->id))
				return &dynid->id;
		}
	}
	// The static table may be absent, and it ends at the first entry whose bus is 0.
	for (const struct hid_id_entry *id = hdrv->id_table; id && id->bus; id++) {
		if (hid_match_one_id(hdev, id))
			return id;
	}
	return nullptr;
}

// Drivers whose names begin with "generic-" stand back from devices on the special-driver list,
// leaving those to other drivers. Everything else depends on the id tables alone.
int hid_bus_match(struct device *dev, struct driver_desc *drv)
{
	struct hid_driver *hdrv = to_hid_driver(drv);
	struct hid_device *hdev = to_hid_device(dev);
	if (!strncmp(hdrv->name, "generic-", 8) && hid_list_match(hdev, hid_have_special_driver))
		return 0;
	return hid_match_device(hdev, hdrv) != nullptr;
}

int hid_device_probe(struct device *dev)
{
	struct hid_driver *hdrv = to_hid_driver(dev->driver);
	struct hid_device *hdev = to_hid_device(dev);
	if (hdev->driver)
		return 0;
	const struct hid_id_entry *id = hid_match_device(hdev, hdrv);
	if (!id)
		return -ENODEV;
	// Set before probing because hid_parse_report looks for report_fixup through this pointer. It
	// is cleared again below if probing fails, so another driver can try the device.
	hdev->driver = hdrv;
	int ret;
	// A driver with its own probe takes over parsing, starting and connecting. Without one, the
	// default sequence below does all three.
	if (hdrv->probe) {
		ret = hdrv->probe(hdev, id);
	} else {
		ret = 0;
		// The flag outlives the binding, so a device that is bound again skips the parse and keeps
		// its existing reports.
		if (!(hdev->status & HID_STAT_PARSED)) {
			ret = hdev->transport->parse(hdev);
			if (!ret)
				hdev->status |= HID_STAT_PARSED;
		}
		if (!ret)
			ret = hdev->transport->start(hdev);
		if (!ret) {
			ret = hid_connect(hdev, HID_CONNECT_DEFAULT);
			if (ret)
				hdev->transport->stop(hdev);
		}
	}
	if (ret)
		hdev->driver = nullptr;
	return ret;
}

int hid_device_remove(struct device *dev)
{
	struct hid_device *hdev = to_hid_device(dev);
	struct hid_driver *hdrv = hdev->driver;
	if (hdrv) {
		// Mirrors the probe: a driver's own remove must undo what its probe did. The default path
		// disconnects the users before it stops the transport they depend on.
		if (hdrv->remove) {
			hdrv->remove(hdev);
		} else {
			hid_disconnect(hdev);
			hdev->transport->stop(hdev);
		}
		hdev->driver = nullptr;
	}
	return 0;
}

// Supplies the identity that user space sees, with a MODALIAS string for finding a module. If a
// variable doesn't fit, the event fails with -ENOMEM.
int hid_uevent(struct device *dev, struct uevent_env *env)
{
	struct hid_device *hdev = to_hid_device(dev);
	if (add_uevent_var(env, "HID_ID=%04X:%08X:%08X", hdev->bus, hdev->vendor, hdev->product) ||
	    add_uevent_var(env, "HID_NAME=%s", hdev->name) || add_uevent_var(env, "HID_PHYS=%s", hdev->phys) ||
	    add_uevent_var(env, "HID_UNIQ=%s", hdev->uniq) ||
	    add_uevent_var(env, "MODALIAS=hid:b%04Xv%08Xp%08X", hdev->bus, hdev->vendor, hdev->product))
		return -ENOMEM;
	return 0;
}

// Handles writes to new_id. The fields are hexadecimal: "3 1234 5678" adds bus 3, vendor 0x1234,
// product 0x5678. A fourth value, driver_data, is optional and defaults to 0.
ssize_t hid_new_id_store(struct driver_desc *drv, const char *buf, size_t count)
{
	struct hid_driver *hdrv = to_hid_driver(drv);
	unsigned bus = 0, vendor = 0, product = 0;
	unsigned long driver_data = 0;
	if (sscanf(buf, "%x %x %x %lx", &bus, &vendor, &product, &driver_data) < 3)
		return -EINVAL;
	// A bus number wider than the field would be cut to another bus.
	if (bus > 0xffff)
		return -EINVAL;
	// Allocated before the lock is taken, because GFP_KERNEL may sleep and the list is guarded by
	// a spinlock.
	auto *dynid = (struct hid_dynid *)kzalloc(sizeof(struct hid_dynid), GFP_KERNEL);
	if (!dynid)
		return -ENOMEM;
	dynid->id.bus = (u16)bus;
	dynid->id.vendor = vendor;
	dynid->id.product = product;
	dynid->id.driver_data = driver_data;
	{
		spin_guard guard(&hdrv->dyn_lock);
		list_add_tail(&dynid->list, &hdrv->dyn_list);
	}
	// Offers devices already on the bus to the driver, now that the new id may match them. If this
	// fails the error is returned, but the id stays on the list.
	int ret = driver_attach(&hdrv->driver);
	return ret ? ret : (ssize_t)count;
}

const struct driver_attribute driver_attr_new_id = {{"new_id", nullptr, 0200}, nullptr, hid_new_id_store};

void hid_free_dynids(struct hid_driver *hdrv)
{
	// The safe iterator is needed because each entry is freed while the list is being walked.
	spin_guard guard(&hdrv->dyn_lock);
	struct hid_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &hdrv->dyn_list, list) {
		list_del(&dynid->list);
		kfree(dynid);
	}
}

// Decides which devices hid_add_device turns away. The product ranges include both ends, and the
// mouse list is consulted only for devices of type HID_TYPE_USBMOUSE.
bool hid_ignore(struct hid_device *hdev)
{
	switch (hdev->vendor) {
	case 0x07c0:
		if (hdev->product >= 0x1500 && hdev->product <= 0x15ff)
			return true;
		break;
	case 0x15c2:
		if (hdev->product >= 0x0034 && hdev->product <= 0x0046)
			return true;
		break;
	case 0x046d:
		if (hdev->product >= 0xc110 && hdev->product <= 0xc14f)
			return true;
		break;
	}
	if (hdev->type == HID_TYPE_USBMOUSE && hid_list_match(hdev, hid_mouse_ignore_list))
		return true;
	return hid_list_match(hdev, hid_ignore_list);
}

// Only ever counts up, so removing a device doesn't free its number for the next one.
atomic_t hid_device_count;

// Indexed by the low 16 bits of a generic desktop usage, so the order matters: 2 is a mouse, 6 a
// keyboard.
const char *const hid_types[] = {"Device", "Pointer", "Mouse", "Device", "Joystick",
				 "Gamepad", "Keyboard", "Keypad", "Multi-Axis Controller"};

} // namespace

extern "C" {

struct bus_type hid_bus_type = {
	.name = "hid",
	.bus_attrs = nullptr,
	.dev_attrs = nullptr,
	.drv_attrs = nullptr,
	.match = hid_bus_match,
	.uevent = hid_uevent,
	.probe = hid_device_probe,
	.remove = hid_device_remove,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};
EXPORT_SYMBOL(hid_bus_type);

int hid_parse_report(struct hid_device *device, u8 *start, unsigned int size)
{
	// Indexed by the item type. That is two bits wide, so it always falls within these four
	// entries, whose order must follow the type codes.
	static int (*const dispatch[])(struct hid_parser *, struct hid_item *) = {
		hid_parser_main, hid_parser_global, hid_parser_local, hid_parser_reserved};

	// Runs on the caller's buffer before it is copied, so the stored descriptor contains the
	// changes. The size is passed by value, so the fixup can't alter the length.
	if (device->driver && device->driver->report_fixup)
		device->driver->report_fixup(device, start, size);

	// A parse that failed before left its reports: start from empty tables.
	hid_free_reports(device);
	device->collection_count = 0;
	device->application_count = 0;
	memset(device->collection, 0, device->collection_slots * sizeof(struct hid_collection));

	kfree(device->rdesc);
	device->rdesc_size = 0;
	device->rdesc = (u8 *)kmemdup(start, size, GFP_KERNEL);
	if (!device->rdesc && size)
		return -ENOMEM;
	device->rdesc_size = size;

	// The parser state carries full usage tables and a stack of global states, which is too much
	// for the kernel stack. vmalloc doesn't clear memory, hence the memset.
	auto *parser = (struct hid_parser *)vmalloc(sizeof(struct hid_parser));
	if (!parser)
		return -ENOMEM;
	memset(parser, 0, sizeof(*parser));
	parser->device = device;

	const u8 *begin = device->rdesc;
	const u8 *p = begin;
	const u8 *end = begin + size;
	struct hid_item item;
	while (const u8 *next = fetch_item(p, end, &item)) {
		p = next;
		if (item.format != HID_ITEM_FORMAT_SHORT) {
			dbg_hid("unexpected long global item\n");
			goto fail;
		}
		if (dispatch[item.type](parser, &item)) {
			dbg_hid("item %u %u %u %u parsing failed\n", item.format, (unsigned)item.size,
				(unsigned)item.type, (unsigned)item.tag);
			goto fail;
		}
		// Success is possible only here, when an item ends exactly at the end of the buffer. An
		// empty descriptor or a truncated last item makes fetch_item return null and falls through
		// to the failure below.
		if (p == end) {
			if (parser->collection_stack_ptr) {
				dbg_hid("unbalanced collection at end of report description\n");
				goto fail;
			}
			if (parser->local.delimiter_depth) {
				dbg_hid("unbalanced delimiter at end of report description\n");
				goto fail;
			}
			vfree(parser);
			return 0;
		}
	}
	dbg_hid("item fetching failed at offset %d\n", (int)(p - begin));
fail:
	vfree(parser);
	return -EINVAL;
}
EXPORT_SYMBOL(hid_parse_report);

// Returns an error pointer, not null, on failure. The caller gets the first reference and gives it
// up through hid_destroy_device.
struct hid_device *hid_allocate_device(void)
{
	auto *hdev = (struct hid_device *)kzalloc(sizeof(struct hid_device), GFP_KERNEL);
	if (!hdev)
		return (struct hid_device *)ERR_PTR(-ENOMEM);
	hdev->collection = (struct hid_collection *)kcalloc(HID_DEFAULT_COLLECTIONS, sizeof(struct hid_collection),
							    GFP_KERNEL);
	if (!hdev->collection) {
		// A plain kfree is right only while device_initialize has not run. From then on the
		// structure is reference counted and must go through put_device.
		kfree(hdev);
		return (struct hid_device *)ERR_PTR(-ENOMEM);
	}
	hdev->collection_slots = HID_DEFAULT_COLLECTIONS;
	device_initialize(&hdev->dev);
	hdev->dev.release = hid_device_release;
	hdev->dev.bus = &hid_bus_type;
	for (unsigned i = 0; i < HID_REPORT_TYPES; i++)
		INIT_LIST_HEAD(&hdev->reports[i].list);
	INIT_LIST_HEAD(&hdev->input_list);
	INIT_LIST_HEAD(&hdev->debug_list);
	init_waitqueue_head(&hdev->debug_wait);
	return hdev;
}
EXPORT_SYMBOL(hid_allocate_device);

int hid_add_device(struct hid_device *hdev)
{
	if (WARN_ON(hdev->status & HID_STAT_ADDED))
		return -EBUSY;
	if (hid_ignore(hdev))
		return -ENODEV;
	// The first device counted, with bus 3, vendor 0x1234 and product 0x5678, is named
	// "0003:1234:5678.0001".
	dev_set_name(&hdev->dev, "%04X:%04X:%04X.%04X", hdev->bus, hdev->vendor, hdev->product,
		     atomic_add_return(1, &hid_device_count));
	int ret = device_add(&hdev->dev);
	if (!ret)
		hdev->status |= HID_STAT_ADDED;
	hid_debug_register(hdev, dev_name(&hdev->dev));
	return ret;
}
EXPORT_SYMBOL(hid_add_device);

void hid_destroy_device(struct hid_device *hdev)
{
	if (hdev->status & HID_STAT_ADDED) {
		// Unbinds the driver, so hid_device_remove runs while the device's reports and collections
		// still exist. They are freed only after the last put_device.
		device_del(&hdev->dev);
		hdev->status &= ~HID_STAT_ADDED;
	}
	// The entries exist even when adding failed, and they name this device.
	if (hdev->debug)
		hid_debug_unregister(hdev);
	put_device(&hdev->dev);
}
EXPORT_SYMBOL(hid_destroy_device);

int __hid_register_driver(struct hid_driver *hdrv, struct module *owner, const char *mod_name)
{
	hdrv->driver.name = hdrv->name;
	hdrv->driver.bus = &hid_bus_type;
	hdrv->driver.owner = owner;
	hdrv->driver.mod_name = mod_name;
	// The list and lock must be ready before driver_register, which can match devices at once and
	// so enter hid_match_device.
	INIT_LIST_HEAD(&hdrv->dyn_list);
	__raw_spin_lock_init(&hdrv->dyn_lock.rlock, "&(&hdrv->dyn_lock)->rlock", nullptr);
	int ret = driver_register(&hdrv->driver);
	if (ret)
		return ret;
	ret = driver_create_file(&hdrv->driver, &driver_attr_new_id);
	if (ret)
		driver_unregister(&hdrv->driver);
	return ret;
}
EXPORT_SYMBOL(__hid_register_driver);

void hid_unregister_driver(struct hid_driver *hdrv)
{
	// The order matters: removing the file first stops new ids from arriving, and unregistering
	// unbinds the devices. Only then can the ids be freed, since matching hands out pointers into
	// them.
	driver_remove_file(&hdrv->driver, &driver_attr_new_id);
	driver_unregister(&hdrv->driver);
	hid_free_dynids(hdrv);
}
EXPORT_SYMBOL(hid_unregister_driver);

// Offers the device to the input layer and to hiddev, as the mask allows, and records in claimed
// who accepted. A return of 0 from either means it took the device. At least one must do so, or
// the call fails with -ENODEV.
int hid_connect(struct hid_device *hdev, unsigned int connect_mask)
{
	if (hdev->bus != BUS_USB)
		connect_mask &= ~HID_CONNECT_HIDDEV;
	if (hid_list_match(hdev, hid_hiddev_list))
		connect_mask |= HID_CONNECT_HIDDEV_FORCE;

	if ((connect_mask & HID_CONNECT_HIDINPUT) &&
	    !hidinput_connect(hdev, connect_mask & HID_CONNECT_HIDINPUT_FORCE))
		hdev->claimed |= HID_CLAIMED_INPUT;
	if ((connect_mask & HID_CONNECT_HIDDEV) && hdev->hiddev_attach &&
	    !hdev->hiddev_attach(hdev, connect_mask & HID_CONNECT_HIDDEV_FORCE))
		hdev->claimed |= HID_CLAIMED_HIDDEV;

	if (!hdev->claimed) {
		printk(KERN_ERR "%s %s: claimed by neither input, hiddev nor hidraw\n", dev_driver_string(&hdev->dev),
		       dev_name(&hdev->dev));
		return -ENODEV;
	}
	if ((hdev->claimed & HID_CLAIMED_INPUT) && (connect_mask & HID_CONNECT_FF) && hdev->ff_setup)
		hdev->ff_setup(hdev);

	char buf[64];
	int len = 0;
	buf[0] = 0;
	// Builds the list of users for the log line, for example "input,hiddev0". scnprintf returns
	// what was really written, so len can't run past the buffer.
	if (hdev->claimed & HID_CLAIMED_INPUT)
		len += scnprintf(buf + len, sizeof(buf) - len, "input");
	if (hdev->claimed & HID_CLAIMED_HIDDEV)
		len += scnprintf(buf + len, sizeof(buf) - len, "%shiddev%d", len ? "," : "", hdev->minor);

	const char *bus = hdev->bus == BUS_USB ? "USB" : hdev->bus == BUS_BLUETOOTH ? "BLUETOOTH" : "<UNKNOWN>";
	const char *type = "Device";
	// The first application collection with a known generic desktop usage names the device. If
	// there is none, the name stays "Device".
	for (u32 i = 0; i < hdev->collection_count; i++) {
		struct hid_collection *col = hdev->collection + i;
		if (col->type == HID_COLLECTION_APPLICATION && (col->usage & HID_USAGE_PAGE) == HID_UP_GENDESK &&
		    (col->usage & 0xffff) < ARRAY_SIZE(hid_types)) {
			type = hid_types[col->usage & 0xffff];
			break;
		}
	}
	// The version is printed as hexadecimal digits, so 0x0111 appears as v1.11.
	printk(KERN_INFO "%s %s: %s: %s HID v%x.%02x %s [%s] on %s\n", dev_driver_string(&hdev->dev),
	       dev_name(&hdev->dev), buf, bus, hdev->version >> 8, hdev->version & 0xff, type, hdev->name,
	       hdev->phys);
	return 0;
}
EXPORT_SYMBOL(hid_connect);

void hid_disconnect(struct hid_device *hdev)
{
	if (hdev->claimed & HID_CLAIMED_INPUT)
		hidinput_disconnect(hdev);
	if ((hdev->claimed & HID_CLAIMED_HIDDEV) && hdev->hiddev_detach)
		hdev->hiddev_detach(hdev);
}
EXPORT_SYMBOL(hid_disconnect);

int hid_check_keys_pressed(struct hid_device *hdev)
{
	if (!(hdev->claimed & HID_CLAIMED_INPUT))
		return 0;
	struct hid_input *hidinput;
	// Tests whole words of each input device's key bitmap, so one nonzero word is enough to report
	// a pressed key.
	list_for_each_entry(hidinput, &hdev->input_list, list) {
		for (unsigned i = 0; i < INPUT_KEY_WORDS; i++)
			if (hidinput->input->key[i])
				return 1;
	}
	return 0;
}
EXPORT_SYMBOL(hid_check_keys_pressed);

int hid_init(void)
{
	if (hid_debug)
		printk(KERN_WARNING "HID: hid_debug is now used solely for parser and driver debugging.\n"
				    "HID: debugfs is now used for inspecting the device (report descriptor, reports)\n");
	int ret = bus_register(&hid_bus_type);
	if (ret) {
		printk(KERN_ERR "HID: can't register hid bus\n");
		return ret;
	}
	hid_debug_init();
	return 0;
}
core_initcall(hid_init);

void hid_exit(void)
{
	// Undoes hid_init in reverse order.
	hid_debug_exit();
	bus_unregister(&hid_bus_type);
}

}
