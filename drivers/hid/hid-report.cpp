// drivers/hid/hid-report.cpp: report processing: received reports split
// into field values and per-usage events, output and feature reports
// assembled from the stored values.
#include "hid-internal.h"
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

// n bits at bit offset o of a little-endian payload of len bytes. Bytes
// past len read as 0: a short report is zero-extended and no value reads
// beyond what arrived.
u32 extract(const u8 *report, size_t len, u32 offset, unsigned n)
{
	// A u32 can't hold more than 32 bits, so a wider request is cut to 32 with a warning.
	if (n > 32) {
		printk(KERN_WARNING "HID: extract() called with n (%d) > 32! (%s)\n", n, current->comm);
		n = 32;
	}
	u64 x = 0;
	size_t at = offset / 8;
	// Eight bytes are enough: up to 7 bits of offset in the first byte plus 32 bits of value make
	// 39. The test against len turns missing bytes into zeros.
	for (unsigned i = 0; i < 8 && at + i < len; i++)
		x |= (u64)report[at + i] << (8 * i);
	// With offset 12 and n = 8, reading starts at byte 1 and shifts by 4, so byte 1's high nibble
	// becomes the low half of the result and byte 2's low nibble the high half. The mask is built
	// in 64 bits because n may be 32.
	x >>= offset % 8;
	return (u32)(x & ((1ull << n) - 1));
}

// Writes the n-bit value at bit offset o, touching only the bits it owns.
void implement(u8 *report, u32 offset, unsigned n, u32 value)
{
	// A 32-bit field skips the overflow test, since any u32 fits and shifting by 32 is undefined.
	// For a wider field the loop writes the low 32 bits and clears those above.
	if (n > 32) {
		printk(KERN_WARNING "HID: implement() called with n (%d) > 32! (%s)\n", n, current->comm);
	} else if (n < 32 && (value >> n)) {
		printk(KERN_WARNING "HID: implement() called with too large value %d! (%s)\n", value, current->comm);
		WARN_ON(1);
		value &= (1u << n) - 1;
	}
	for (unsigned i = 0; i < n; i++) {
		u32 bit = offset + i;
		u8 mask = (u8)(1u << (bit % 8));
		if (i < 32 && ((value >> i) & 1))
			report[bit / 8] |= mask;
		else
			report[bit / 8] &= (u8)~mask;
	}
}

// Sign-extends an n-bit value. With n = 4, 0xE has bit 3 set, so it is ORed with 0xFFFFFFF0 and
// becomes -2, while 0x6 stays 6.
s32 snto32(u32 value, unsigned n)
{
	switch (n) {
	case 0: return 0;
	case 8: return (s8)value;
	case 16: return (s16)value;
	case 32: return (s32)value;
	}
	if (n > 32)
		return (s32)value;
	return value & (1u << (n - 1)) ? (s32)(value | (~0u << n)) : (s32)value;
}

// The inverse of snto32 for values that fit: -2 in 4 bits is 0xE. Higher bits are cut off without
// a clamp, which hid_set_field uses to detect values that don't fit.
u32 s32ton(s32 value, unsigned n)
{
	if (n >= 32)
		return (u32)value;
	return (u32)value & ((1u << n) - 1);
}

// The usage an array value selects, or null when the value is outside the
// logical range or past the usages the descriptor gave.
struct hid_usage *hid_array_usage(struct hid_field *field, s32 value)
{
	if (value < field->logical_minimum || value > field->logical_maximum)
		return nullptr;
	// The subtraction is done in 64 bits because the distance between two s32 values can exceed an
	// s32. With a minimum of 1, value 3 selects usage 2.
	s64 index = (s64)value - field->logical_minimum;
	if (index >= field->usage_count)
		return nullptr;
	return field->usage + index;
}

bool hid_search(const s32 *array, s32 value, unsigned n)
{
	while (n--) {
		if (*array++ == value)
			return true;
	}
	return false;
}

// A driver without a table takes reports of every type. With a table, one row that matches is
// enough, and an empty table matches nothing.
bool hid_match_report(struct hid_device *hid, struct hid_report *report)
{
	const struct hid_report_id *id = hid->driver->report_table;
	if (!id)
		return true;
	for (; id->report_type != HID_TERMINATOR; id++)
		if (id->report_type == HID_ANY_ID || id->report_type == report->type)
			return true;
	return false;
}

bool hid_match_usage(struct hid_device *hid, struct hid_usage *usage)
{
	const struct hid_usage_id *id = hid->driver->usage_table;
	if (!id)
		return true;
	for (; id->usage_type != HID_TERMINATOR; id++)
		if ((id->usage_hid == HID_ANY_ID || id->usage_hid == usage->hid) &&
		    (id->usage_type == HID_ANY_ID || id->usage_type == usage->type) &&
		    (id->usage_code == HID_ANY_ID || id->usage_code == usage->code))
			return true;
	return false;
}

// The driver's event hook comes first, and a nonzero return, error or not, keeps the event from
// the input and hiddev handlers. The hiddev handler also needs interrupt set, so values fetched by
// Get_Report don't reach it as events.
void hid_process_event(struct hid_device *hid, struct hid_field *field, struct hid_usage *usage, s32 value,
		       int interrupt)
{
	struct hid_driver *hdrv = hid->driver;
	hid_dump_input(hid, usage, value);
	if (hdrv && hdrv->event && hid_match_usage(hid, usage)) {
		int ret = hdrv->event(hid, field, usage, value);
		if (ret) {
			if (ret < 0)
				dbg_hid("%s's event failed with %d\n", hdrv->name, ret);
			return;
		}
	}
	if (hid->claimed & HID_CLAIMED_INPUT)
		hidinput_usage_event(hid, field, usage, value);
	if ((hid->claimed & HID_CLAIMED_HIDDEV) && interrupt && hid->hiddev_event)
		hid->hiddev_event(hid, field, usage, value);
}

// Decodes all values of the field before sending any event, because array fields are compared as a
// whole with the previous report. The allocation is atomic since this runs in URB completion; if
// it fails, the field is skipped and its stored values stay.
void hid_input_field(struct hid_device *hid, struct hid_field *field, const u8 *data, size_t len, int interrupt)
{
	unsigned count = field->report_count;
	unsigned size = field->report_size;
	s32 min = field->logical_minimum;
	auto *value = (s32 *)kmalloc(sizeof(s32) * (count ? count : 1), GFP_ATOMIC);
	if (!value)
		return;
	for (unsigned n = 0; n < count; n++) {
		u32 raw = extract(data, len, field->bit_offset + n * size, size);
		// Only a negative logical minimum marks the field as signed; otherwise an 8-bit 0xFF stays
		// 255 rather than becoming -1.
		value[n] = min < 0 ? snto32(raw, size) : (s32)raw;
		// Error roll-over: the array carries no key state this time.
		if (!(field->flags & HID_MAIN_ITEM_VARIABLE)) {
			struct hid_usage *u = hid_array_usage(field, value[n]);
			if (u && u->hid == HID_KB_ERROR_ROLLOVER)
				goto exit;
		}
	}
	if (field->flags & HID_MAIN_ITEM_VARIABLE) {
		for (unsigned n = 0; n < count; n++)
			hid_process_event(hid, field, &field->usage[n], value[n], interrupt);
	} else {
		// Slots that select no usage, or usage 0, are ignored. With stored values 4, 5, 0 and new
		// values 5, 6, 0, the usage for 4 gets a 0 and the usage for 6 gets a 1. Value 5 only
		// changed slots, so it gives no event.
		for (unsigned n = 0; n < count; n++) {
			struct hid_usage *u = hid_array_usage(field, field->value[n]);
			if (u && u->hid && !hid_search(value, field->value[n], count))
				hid_process_event(hid, field, u, 0, interrupt);
			u = hid_array_usage(field, value[n]);
			if (u && u->hid && !hid_search(field->value, value[n], count))
				hid_process_event(hid, field, u, 1, interrupt);
		}
	}
	// Stored only after the events, since the loop above compares against the previous values. A
	// roll-over jumps past this, so the next report is compared with the last good state.
	memcpy(field->value, value, count * sizeof(s32));
exit:
	kfree(value);
}

void hid_output_field(struct hid_field *field, u8 *data)
{
	unsigned count = field->report_count;
	unsigned size = field->report_size;
	u32 offset = field->bit_offset;
	if (count > 0 && size > 0) {
		// The unused bits above the field in its last byte go out as 0.
		u32 bitsused = offset + count * size;
		// Three 1-bit values at offset 0 use 3 bits, so byte 0 is masked with 0x07.
		if (bitsused % 8)
			data[(bitsused + 7) / 8 - 1] &= (u8)((1u << (bitsused % 8)) - 1);
	}
	for (unsigned n = 0; n < count; n++) {
		u32 v = field->logical_minimum < 0 ? s32ton(field->value[n], size) : (u32)field->value[n];
		implement(data, offset + n * size, size, v);
	}
}

} // namespace

extern "C" {

struct hid_report *hid_report_of_packet(struct hid_device *hdev, int type, const u8 *data, int size)
{
	if (type < 0 || type >= HID_REPORT_TYPES)
		return nullptr;
	struct hid_report_set *set = hdev->reports + type;
	unsigned id = 0;
	if (set->has_ids) {
		if (size < 1)
			return nullptr;
		// Unnumbered kinds keep their one report under id 0. A numbered id is a single byte, so
		// the index stays within 0 to 255.
		id = data[0];
	}
	return set->by_id[id];
}

void hid_report_raw_event(struct hid_device *hid, int type, u8 *data, int size, int interrupt)
{
	struct hid_report *report = hid_report_of_packet(hid, type, data, size);
	if (!report) {
		dbg_hid("undefined report_id %u received\n", size > 0 ? data[0] : 0);
		return;
	}
	// Field offsets count from the payload, so the id byte is stepped over first. The lookup above
	// has already checked type.
	if (hid->reports[type].has_ids) {
		data++;
		size--;
	}
	// (size - 1) / 8 + 1 bytes for a report of size bits, none for 0 bits.
	int rsize = (int)((report->size + 7) / 8);
	// A short report is only logged; extract() supplies zeros for what is missing.
	if (size < rsize)
		dbg_hid("report %d is too short, (%d < %d)\n", report->id, size, rsize);
	if ((hid->claimed & HID_CLAIMED_HIDDEV) && hid->hiddev_report)
		hid->hiddev_report(hid, report);
	for (unsigned a = 0; a < report->field_count; a++)
		hid_input_field(hid, report->field[a], data, (size_t)size, interrupt);
	if (hid->claimed & HID_CLAIMED_INPUT)
		hidinput_report_event(hid, report);
}
EXPORT_SYMBOL(hid_report_raw_event);

// The entry point for transports: checks the arguments, writes the debug dump, offers the packet
// to the driver's raw_event and then has hid_report_raw_event split it.
int hid_input_report(struct hid_device *hid, int type, u8 *data, int size, int interrupt)
{
	if (!hid || !hid->driver)
		return -ENODEV;
	if (type < 0 || type >= HID_REPORT_TYPES)
		return -EINVAL;
	if (size <= 0) {
		dbg_hid("empty report\n");
		return -1;
	}
	struct hid_driver *hdrv = hid->driver;
	int ret = 0;
	// Used for the debug dump only; if the allocation fails, the report is still processed.
	auto *buf = (char *)kmalloc(HID_DEBUG_BUFSIZE, GFP_ATOMIC);
	if (buf) {
		snprintf(buf, HID_DEBUG_BUFSIZE - 1, "\nreport (size %u) (%snumbered)\n", (unsigned)size,
			 hid->reports[type].has_ids ? "" : "un");
		hid_debug_event(hid, buf);
	}
	struct hid_report *report = hid_report_of_packet(hid, type, data, size);
	if (!report) {
		dbg_hid("undefined report_id %u received\n", data[0]);
		ret = -1;
		goto out;
	}
	if (buf) {
		snprintf(buf, HID_DEBUG_BUFSIZE - 1, "report %d (size %u) = ", report->id, (unsigned)size);
		hid_debug_event(hid, buf);
		for (int i = 0; i < size; i++) {
			snprintf(buf, HID_DEBUG_BUFSIZE - 1, " %02x", data[i]);
			hid_debug_event(hid, buf);
		}
		hid_debug_event(hid, "\n");
	}
	if (hdrv->raw_event && hid_match_report(hid, report)) {
		// Any nonzero return ends processing here: a negative one goes back to the caller, a
		// positive one means handled and becomes 0.
		ret = hdrv->raw_event(hid, report, data, size);
		if (ret) {
			ret = ret < 0 ? ret : 0;
			goto out;
		}
	}
	hid_report_raw_event(hid, type, data, size, interrupt);
out:
	kfree(buf);
	return ret;
}
EXPORT_SYMBOL(hid_input_report);

void hid_output_report(struct hid_report *report, u8 *data)
{
	// The id byte goes out only for numbered reports, so data needs one byte more than the payload
	// for those.
	if (report->id > 0)
		*data++ = (u8)report->id;
	for (unsigned n = 0; n < report->field_count; n++)
		hid_output_field(report->field[n], data);
}
EXPORT_SYMBOL(hid_output_report);

int hid_set_field(struct hid_field *field, unsigned int offset, s32 value)
{
	if (!field)
		return -1;
	if (offset >= field->report_count) {
		dbg_hid("offset (%d) exceeds report_count (%d)\n", offset, field->report_count);
		return -1;
	}
	unsigned size = field->report_size;
	// A signed value must survive the trip through its field width. In 8 bits, 200 becomes 0xC8
	// and comes back as -56, so it is refused.
	if (field->logical_minimum < 0 && snto32(s32ton(value, size), size) != value) {
		dbg_hid("value %d is out of range\n", value);
		return -1;
	}
	field->value[offset] = value;
	hid_dump_input(field->report->device, field->usage + offset, value);
	return 0;
}
EXPORT_SYMBOL(hid_set_field);

}
