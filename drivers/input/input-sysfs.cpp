// drivers/input/input-sysfs.cpp: what an input device shows of itself:
// its sysfs attributes (name, ids, capability bitmaps, alias), its uevent
// variables and the printed forms of bitmaps and aliases they share with
// /proc/bus/input.
#include "input_priv.h"
#include <orvane/errno.h>
#include <orvane/kobject_uevent.h>
#include <orvane/sysfs.h>
#include <orvane/vsprintf.h>

namespace {

// Text appended bit by bit to a fixed buffer; len counts what would
// have been written, as snprintf does.
struct text_out {
	char *buf;
	// Whole capacity of buf with the terminator, so at most size - 1 characters are kept.
	int size;
	int len;
};

// Moves len on by the full formatted length even when the text was cut. Once len reaches size,
// room is 0 and vsnprintf gets a null buffer, which it allows for a zero size, and only counts.
// Callers can therefore append without checks and compare len with size once at the end.
void __printf(2, 3) out_printf(struct text_out *o, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int room = o->len < o->size ? o->size - o->len : 0;
	int n = vsnprintf(room ? o->buf + o->len : nullptr, (size_t)room, fmt, args);
	va_end(args);
	if (n > 0)
		o->len += n;
}

// Prints 32-bit words from the highest to the lowest in hex, without padding. max is a bit number
// and included: the walk starts at the word that holds it. Leading zero words are dropped, but a
// zero after the first printed word stays, since it keeps the lower words in place: words {0x3, 0,
// 0x10} give "10 0 3".
void out_bitmap(struct text_out *o, const u32 *bitmap, u32 max)
{
	bool skip_empty = true;
	for (int i = (int)(max / 32); i >= 0; i--) {
		if (bitmap[i] == 0 && skip_empty)
			continue;
		skip_empty = false;
		out_printf(o, "%lx%s", (unsigned long)bitmap[i], i > 0 ? " " : "");
	}
	// Without this an all-zero bitmap would print as an empty string.
	if (skip_empty)
		out_printf(o, "0");
}

// Writes the letter even when no bit is set, so every section of the alias can be found by a
// pattern. Bits 0, 1 and 17 under 'e' give "e0,1,11,". Unlike in out_bitmap, max is exclusive
// here.
void out_alias_codes(struct text_out *o, char name, const u32 *bm, u32 min, u32 max)
{
	out_printf(o, "%c", name);
	for (u32 i = min; i < max; i++)
		if (input_test_bit(i, bm))
			out_printf(o, "%X,", i);
}

// Turns the counted length into the number of bytes really in the buffer: a text that was cut
// reports size - 1, as the last byte holds the terminator.
ssize_t finish(const struct text_out &o) { return o.len < o.size ? o.len : o.size - 1; }

struct input_dev *attr_dev(struct device *dev) { return to_input_dev(dev); }

ssize_t show_text(const char *text, char *buf)
{
	struct text_out o = {buf, SYSFS_PAGE_SIZE, 0};
	// A string the driver left null shows as an empty line, not as an error.
	out_printf(&o, "%s\n", text ? text : "");
	return finish(o);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf) { return show_text(attr_dev(dev)->name, buf); }
ssize_t phys_show(struct device *dev, struct device_attribute *, char *buf) { return show_text(attr_dev(dev)->phys, buf); }
ssize_t uniq_show(struct device *dev, struct device_attribute *, char *buf) { return show_text(attr_dev(dev)->uniq, buf); }

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct text_out o = {buf, SYSFS_PAGE_SIZE, 0};
	// The returned length may exceed the page when the alias was cut. out_printf then only counts
	// the newline, and finish brings the result back to the page size.
	o.len = input_print_modalias(buf, SYSFS_PAGE_SIZE, attr_dev(dev));
	out_printf(&o, "\n");
	return finish(o);
}

DEVICE_ATTR(name, 0444, name_show, nullptr);
DEVICE_ATTR(phys, 0444, phys_show, nullptr);
DEVICE_ATTR(uniq, 0444, uniq_show, nullptr);
DEVICE_ATTR(modalias, 0444, modalias_show, nullptr);

struct attribute *input_dev_attrs[] = {
	&dev_attr_name.attr, &dev_attr_phys.attr, &dev_attr_uniq.attr, &dev_attr_modalias.attr, nullptr,
};
// A group without a name puts its files straight into the device's own directory; the named groups
// below get a subdirectory each.
const struct attribute_group input_dev_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = input_dev_attrs};

ssize_t show_id(u16 value, char *buf)
{
	struct text_out o = {buf, SYSFS_PAGE_SIZE, 0};
	out_printf(&o, "%04x\n", value);
	return finish(o);
}

// Makes the show function and the attribute for one member of dev->id. The file takes the bare
// field name, while the C names carry an id_ prefix to keep them apart from the other attributes.
#define INPUT_ID_ATTR(field) \
	ssize_t id_##field##_show(struct device *dev, struct device_attribute *, char *buf) \
	{ \
		return show_id(attr_dev(dev)->id.field, buf); \
	} \
	struct device_attribute dev_attr_id_##field = {{#field, nullptr, 0444}, id_##field##_show, nullptr};

INPUT_ID_ATTR(bustype)
INPUT_ID_ATTR(vendor)
INPUT_ID_ATTR(product)
INPUT_ID_ATTR(version)

struct attribute *input_dev_id_attrs[] = {
	&dev_attr_id_bustype.attr, &dev_attr_id_vendor.attr, &dev_attr_id_product.attr, &dev_attr_id_version.attr,
	nullptr,
};
const struct attribute_group input_dev_id_attr_group = {.name = "id", .is_visible = nullptr, .attrs = input_dev_id_attrs};

ssize_t show_bitmap(const u32 *bitmap, u32 max, char *buf)
{
	struct text_out o = {buf, SYSFS_PAGE_SIZE, 0};
	out_bitmap(&o, bitmap, max);
	out_printf(&o, "\n");
	return finish(o);
}

// The first argument names the file and, with "bit" pasted on, the bitmap: ev reads evbit. The
// second must be the highest code of that same bitmap, because out_bitmap picks its first word
// from it.
#define INPUT_CAP_ATTR(bm, max) \
	ssize_t cap_##bm##_show(struct device *dev, struct device_attribute *, char *buf) \
	{ \
		return show_bitmap(attr_dev(dev)->bm##bit, max, buf); \
	} \
	struct device_attribute dev_attr_cap_##bm = {{#bm, nullptr, 0444}, cap_##bm##_show, nullptr};

INPUT_CAP_ATTR(ev, EV_MAX)
INPUT_CAP_ATTR(key, KEY_MAX)
INPUT_CAP_ATTR(rel, REL_MAX)
INPUT_CAP_ATTR(abs, ABS_MAX)
INPUT_CAP_ATTR(msc, MSC_MAX)
INPUT_CAP_ATTR(led, LED_MAX)
INPUT_CAP_ATTR(snd, SND_MAX)
INPUT_CAP_ATTR(ff, FF_MAX)
INPUT_CAP_ATTR(sw, SW_MAX)

struct attribute *input_dev_caps_attrs[] = {
	&dev_attr_cap_ev.attr, &dev_attr_cap_key.attr, &dev_attr_cap_rel.attr, &dev_attr_cap_abs.attr,
	&dev_attr_cap_msc.attr, &dev_attr_cap_led.attr, &dev_attr_cap_snd.attr, &dev_attr_cap_ff.attr,
	&dev_attr_cap_sw.attr, nullptr,
};
const struct attribute_group input_dev_caps_attr_group = {
	.name = "capabilities", .is_visible = nullptr, .attrs = input_dev_caps_attrs};

const struct attribute_group *input_dev_attr_groups[] = {
	&input_dev_attr_group, &input_dev_id_attr_group, &input_dev_caps_attr_group, nullptr,
};

int add_uevent_bitmap(struct uevent_env *env, const char *name, const u32 *bitmap, u32 max)
{
	// The longest bitmap, the keys', prints 24 words of at most 9 bytes.
	char text[INPUT_KEY_WORDS * 9 + 2];
	// The returned length is not needed: the buffer is sized for the widest bitmap passed in here.
	input_print_bitmap(text, sizeof(text), bitmap, max);
	return add_uevent_var(env, "%s=%s", name, text);
}

// MODALIAS goes straight into the environment: it may be longer than any
// buffer worth keeping on the stack.
int add_uevent_modalias(struct uevent_env *env, const struct input_dev *dev)
{
	// add_uevent_var is not used here, so its bookkeeping is done by hand: a free pointer slot
	// first, then room in the shared buffer.
	if (env->envp_idx >= UEVENT_NUM_ENVP)
		return -ENOMEM;
	int room = UEVENT_BUFFER_SIZE - env->buflen;
	char *p = &env->buf[env->buflen];
	struct text_out o = {p, room, 0};
	out_printf(&o, "MODALIAS=");
	o.len += input_print_modalias(o.len < room ? p + o.len : nullptr, o.len < room ? room - o.len : 0, dev);
	// Equal counts as too long, as the terminator needs a byte as well. Neither envp_idx nor
	// buflen has moved yet, so the partial text does not become a variable.
	if (o.len >= room)
		return -ENOMEM;
	env->envp[env->envp_idx++] = p;
	// The extra byte steps over the terminator, so that the next variable starts behind it.
	env->buflen += o.len + 1;
	return 0;
}

int input_dev_uevent(struct device *device, struct uevent_env *env)
{
	struct input_dev *dev = to_input_dev(device);
	int error = add_uevent_var(env, "PRODUCT=%x/%x/%x/%x", dev->id.bustype, dev->id.vendor, dev->id.product,
				   dev->id.version);
	if (!error && dev->name)
		error = add_uevent_var(env, "NAME=\"%s\"", dev->name);
	if (!error && dev->phys)
		error = add_uevent_var(env, "PHYS=\"%s\"", dev->phys);
	if (!error && dev->uniq)
		error = add_uevent_var(env, "UNIQ=\"%s\"", dev->uniq);
	if (!error)
		error = add_uevent_bitmap(env, "EV", dev->evbit, EV_MAX);

	// Pairs each event type with its bitmap's place in input_dev, so one loop serves them all. A
	// bitmap is sent only if its type is set in evbit.
	static constinit const struct {
		const char *name;
		u32 type;
		size_t offset;
		u32 max;
	} caps[] = {
		{"KEY", EV_KEY, __builtin_offsetof(struct input_dev, keybit), KEY_MAX},
		{"REL", EV_REL, __builtin_offsetof(struct input_dev, relbit), REL_MAX},
		{"ABS", EV_ABS, __builtin_offsetof(struct input_dev, absbit), ABS_MAX},
		{"MSC", EV_MSC, __builtin_offsetof(struct input_dev, mscbit), MSC_MAX},
		{"LED", EV_LED, __builtin_offsetof(struct input_dev, ledbit), LED_MAX},
		{"SND", EV_SND, __builtin_offsetof(struct input_dev, sndbit), SND_MAX},
		{"FF", EV_FF, __builtin_offsetof(struct input_dev, ffbit), FF_MAX},
		{"SW", EV_SW, __builtin_offsetof(struct input_dev, swbit), SW_MAX},
	};
	for (const auto &c : caps) {
		// Stops at the first failure. An error from the last entry leaves the loop and is caught
		// by the test before MODALIAS.
		if (error)
			return error;
		if (input_test_bit(c.type, dev->evbit))
			error = add_uevent_bitmap(env, c.name, (const u32 *)((const char *)dev + c.offset), c.max);
	}
	if (!error)
		error = add_uevent_modalias(env, dev);
	return error;
}

} // namespace

extern "C" {

// Returns the length the full text needs, which may be size or more when the output was cut.
int input_print_bitmap(char *buf, int size, const u32 *bitmap, u32 max)
{
	struct text_out o = {buf, size, 0};
	out_bitmap(&o, bitmap, max);
	return o.len;
}

int input_print_modalias(char *buf, int size, const struct input_dev *dev)
{
	struct text_out o = {buf, size, 0};
	// Leaves a valid empty string behind from the start. A size of 0 is allowed and only measures,
	// so buf may then be null.
	if (size > 0)
		buf[0] = 0;
	// The ids are padded to four upper-case hex digits: bus 3 with vendor 0x1a2b starts
	// "input:b0003v1A2B". Sections follow in a fixed order, which patterns matched against the
	// alias depend on.
	out_printf(&o, "input:b%04Xv%04Xp%04Xe%04X-", dev->id.bustype, dev->id.vendor, dev->id.product,
		   dev->id.version);
	out_alias_codes(&o, 'e', dev->evbit, 0, EV_MAX);
	out_alias_codes(&o, 'k', dev->keybit, KEY_MIN_INTERESTING, KEY_MAX);
	out_alias_codes(&o, 'r', dev->relbit, 0, REL_MAX);
	out_alias_codes(&o, 'a', dev->absbit, 0, ABS_MAX);
	out_alias_codes(&o, 'm', dev->mscbit, 0, MSC_MAX);
	out_alias_codes(&o, 'l', dev->ledbit, 0, LED_MAX);
	out_alias_codes(&o, 's', dev->sndbit, 0, SND_MAX);
	out_alias_codes(&o, 'f', dev->ffbit, 0, FF_MAX);
	out_alias_codes(&o, 'w', dev->swbit, 0, SW_MAX);
	return o.len;
}

// Ties the attributes, uevent variables and release function to every device that
// input_allocate_device sets up.
constinit const struct device_kind input_dev_type = {
	.name = nullptr,
	.groups = input_dev_attr_groups,
	.uevent = input_dev_uevent,
	.devnode = nullptr,
	.release = input_dev_release,
};

}
