// drivers/hid/hid-input.cpp: HID devices as input devices. Connecting maps
// every usage of the input reports (and the LED usages of the output
// reports) to an event type and code; report processing then turns changed
// usages into input events.
#include <orvane/hid.h>
#include <orvane/input.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>

extern "C" {

namespace {

// Codes named by the mapping rules.
constexpr u32 MSC_SCAN = 4;
constexpr u32 KEY_VOLUMEDOWN = 114;
constexpr u32 KEY_VOLUMEUP = 115;
constexpr u32 KEY_UNKNOWN = 240;
// Button bases sit 0x10 apart, so a base plus an offset of 0 to 15 stays inside its own block:
// mouse buttons start in 0x110-0x11f, joystick buttons in 0x120-0x12f.
constexpr u32 BTN_MISC = 0x100;
constexpr u32 BTN_MOUSE = 0x110;
constexpr u32 BTN_JOYSTICK = 0x120;
constexpr u32 BTN_GAMEPAD = 0x130;
constexpr u32 BTN_TOOL_PEN = 0x140;
constexpr u32 BTN_TOOL_RUBBER = 0x141;
constexpr u32 BTN_TOOL_FINGER = 0x145;
constexpr u32 BTN_TOOL_MOUSE = 0x146;
constexpr u32 BTN_TOUCH = 0x14a;
constexpr u32 BTN_STYLUS = 0x14b;
constexpr u32 REL_HWHEEL = 6;
constexpr u32 REL_MISC = 9;
constexpr u32 ABS_HAT0X = 0x10;
constexpr u32 ABS_PRESSURE = 0x18;
constexpr u32 ABS_VOLUME = 0x20;
constexpr u32 ABS_MISC = 0x28;
constexpr u32 LED_MISC = 8;

// Full 32-bit usages, page and id together, because they are compared with usage->hid and not with
// the masked id that the page rules work on.
constexpr u32 DIG_TIP_PRESSURE = HID_UP_DIGITIZER | 0x30;
constexpr u32 DIG_IN_RANGE = HID_UP_DIGITIZER | 0x32;
constexpr u32 DIG_INVERT = HID_UP_DIGITIZER | 0x3c;
constexpr u32 PID_MAX_EFFECTS = HID_UP_PID | 0x83;
constexpr u32 PID_POOL_REPORT = HID_UP_PID | 0x7f;

constexpr const char *HIDINPUT_SOURCE = "drivers/hid/hid-input";

// Keyboard page usage id -> key code; 0: not mapped.
constexpr u8 hid_keyboard[256] = {
	0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,  //
	50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,   //
	4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,  //
	27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,  //
	65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106, //
	105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,  //
	72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190, //
	191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113, //
	115, 114, 0,   0,   0,   121, 117, 89,  93,  124, 92,  94,  95,  0,   0,   0,   //
	122, 123, 90,  91,  85,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
	0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
	0,   0,   0,   0,   0,   0,   179, 180, 0,   0,   0,   0,   0,   0,   0,   0,   //
	0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
	0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   //
	29,  42,  56,  125, 97,  54,  100, 126, 164, 166, 165, 163, 161, 115, 114, 113, //
	150, 158, 159, 128, 136, 177, 178, 176, 142, 152, 173, 140, 0,   0,   0,   0,   //
};

// One row of the consumer table. map_consumer scans the rows in sequence and takes the first
// match, so an id may appear only once to have an effect, while several ids may share a code, as
// 0x08a and 0x196 both give 150.
struct consumer_map {
	u16 id;
	u16 code;
};

// Consumer page usage id -> key code (0x0e0 and 0x238 are axes, below).
constexpr consumer_map hid_consumer[] = {
	{0x034, 142}, {0x036, 256}, {0x040, 139}, {0x045, 385}, {0x083, 405}, {0x088, 376}, {0x089, 377},
	{0x08a, 150}, {0x08b, 389}, {0x08c, 169}, {0x08d, 362}, {0x08e, 416}, {0x08f, 417}, {0x090, 396},
	{0x091, 383}, {0x092, 379}, {0x093, 386}, {0x094, 174}, {0x095, 138}, {0x096, 384}, {0x097, 378},
	{0x098, 381}, {0x09a, 366}, {0x09c, 402}, {0x09d, 403}, {0x0a0, 380}, {0x0b0, 207}, {0x0b1, 119},
	{0x0b2, 167}, {0x0b3, 208}, {0x0b4, 168}, {0x0b5, 163}, {0x0b6, 165}, {0x0b7, 166}, {0x0b8, 161},
	{0x0bc, 439}, {0x0cd, 164}, {0x0e2, 113}, {0x0e5, 209}, {0x0e9, 115}, {0x0ea, 114}, {0x182, 156},
	{0x183, 171}, {0x184, 421}, {0x185, 422}, {0x186, 423}, {0x187, 424}, {0x188, 425}, {0x189, 426},
	{0x18a, 155}, {0x18b, 427}, {0x18c, 428}, {0x18d, 429}, {0x18e, 397}, {0x191, 219}, {0x192, 140},
	{0x194, 144}, {0x196, 150}, {0x19c, 433}, {0x19e, 152}, {0x1a6, 138}, {0x1a7, 235}, {0x1ab, 432},
	{0x1b6, 226}, {0x1b7, 213}, {0x1bc, 430}, {0x1bd, 358}, {0x201, 181}, {0x202, 134}, {0x203, 206},
	{0x204, 174}, {0x207, 234}, {0x208, 210}, {0x209, 130}, {0x21a, 131}, {0x21b, 133}, {0x21c, 137},
	{0x21d, 135}, {0x21f, 136}, {0x221, 217}, {0x222, 354}, {0x223, 172}, {0x224, 158}, {0x225, 159},
	{0x226, 128}, {0x227, 173}, {0x22a, 156}, {0x22d, 418}, {0x22e, 419}, {0x22f, 420}, {0x233, 177},
	{0x234, 178}, {0x25f, 223}, {0x279, 182}, {0x289, 232}, {0x28b, 233}, {0x28c, 231},
};

// Hat direction 0-8 -> (x, y).
constexpr s8 hid_hat_to_axis[9][2] = {
	{0, 0}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
};

// The bitmap and the highest code of an event type.
u32 *type_map(struct input_dev *input, u8 type, int *max)
{
	switch (type) {
	case EV_KEY:
		*max = KEY_MAX;
		return input->keybit;
	case EV_REL:
		*max = REL_MAX;
		return input->relbit;
	case EV_ABS:
		*max = ABS_MAX;
		return input->absbit;
	case EV_LED:
		*max = LED_MAX;
		return input->ledbit;
	// Other event types have no bitmap here. The caller then skips the search for a free code and
	// leaves usage->code as it was chosen.
	default:
		*max = 0;
		return nullptr;
	}
}

// Two kinds of usage count as a hat: a real hat switch, which has a value range, and a single
// d-pad direction, which has a nonzero hat_last and no range. Both report on a pair of axes, code
// and code + 1.
inline bool usage_is_hat(const struct hid_usage *usage)
{
	return usage->hat_low < usage->hat_high || usage->hat_last;
}

// Saturates instead of wrapping: a logical maximum of 255 becomes 127, where a plain cast would
// give -1 and leave the hat with an empty range.
inline s8 clamp_s8(s32 v) { return v < -128 ? -128 : v > 127 ? 127 : (s8)v; }

// What the page rules decide for one usage.
struct mapping {
	u8 type = 0;    // 0: not mapped
	u16 code = 0;
	bool exact = false; // clear the bit first: keep this code even when it is in use
	bool stop = false;  // mapped, but nothing more to configure (a d-pad's later directions)
};

// Only records the choice. The capability bits are set later in hidinput_configure_usage, which
// may also move a code that is not exact to a higher one.
inline void map(mapping *m, u8 type, u32 code, bool exact)
{
	m->type = type;
	m->code = (u16)code;
	m->exact = exact;
}

// Keys are exact, so usages that mean the same key share its code. Keyboard ids 0x31 and 0x32 both
// map to 43; without the exact flag the second would find 43 taken and drift to another key.
inline void map_key(mapping *m, u32 code) { map(m, EV_KEY, code, true); }

// Gives a usage without a rule of its own a code chosen by the shape of its field: one bit wide is
// a switch, anything wider an axis. The MISC codes are starting points; with ABS_MISC (0x28)
// taken, the next such axis gets 0x29 if that is free.
void map_fallback(mapping *m, struct hid_field *field)
{
	if (field->report_size == 1) {
		if (field->report->type == HID_OUTPUT_REPORT)
			map(m, EV_LED, LED_MISC, false);
		else
			map(m, EV_KEY, BTN_MISC, false);
	} else if (field->flags & HID_MAIN_ITEM_RELATIVE) {
		map(m, EV_REL, REL_MISC, false);
	} else {
		map(m, EV_ABS, ABS_MISC, false);
	}
}

// Besides the mapping, this fills the hat members of the usage, which later tell the configuration
// and the event code to treat it as a pair of axes.
void map_gendesk(mapping *m, struct hid_field *field, struct hid_usage *usage, u32 id)
{
	if (id >= 0x80 && id <= 0x8f) {
		switch (id) {
		case 0x81: map_key(m, 116); return;
		case 0x82: map_key(m, 142); return;
		case 0x83: map_key(m, 143); return;
		default: map_fallback(m, field); return;
		}
	}
	switch (id) {
	case 0x90: case 0x91: case 0x92: case 0x93: {
		// These are indexes into hid_hat_to_axis: 1 is (0, -1), 5 is (0, 1), 3 is (1, 0) and 7 is
		// (-1, 0).
		static constexpr s8 dir[4] = {1, 5, 3, 7}; // up, down, right, left
		usage->hat_last = dir[id - 0x90];
		// An earlier direction of this field has already claimed the axis pair. Reusing its code
		// and stopping keeps all directions on one hat; going on to the search for a free code
		// would give each direction axes of its own.
		if (field->dpad_state) {
			map(m, EV_ABS, field->dpad_state, false);
			m->stop = true;
			return;
		}
		map(m, EV_ABS, ABS_HAT0X, false);
		return;
	}
	// The low digit of the id is the axis code for both relative and absolute fields: 0x30 gives
	// 0, 0x31 gives 1 and 0x38 gives 8.
	case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: case 0x38:
		map(m, (field->flags & HID_MAIN_ITEM_RELATIVE) ? EV_REL : EV_ABS, id & 0xf, false);
		return;
	case 0x39:
		// The logical range is kept in the usage so that hidinput_usage_event can scale raw values
		// to the eight directions.
		usage->hat_low = clamp_s8(field->logical_minimum);
		usage->hat_high = clamp_s8(field->logical_maximum);
		map(m, EV_ABS, ABS_HAT0X, false);
		return;
	case 0x3d: map_key(m, 315); return;
	case 0x3e: map_key(m, 314); return;
	default: map_fallback(m, field); return;
	}
}

// Ids without a case leave the mapping empty, and the usage then sends no events. There is no
// fallback code on this page.
void map_simulation(mapping *m, u32 id)
{
	switch (id) {
	case 0xba: map(m, EV_ABS, 7, false); return;
	case 0xbb: map(m, EV_ABS, 6, false); return;
	case 0xc4: map(m, EV_ABS, 9, false); return;
	case 0xc5: map(m, EV_ABS, 10, false); return;
	case 0xc8: map(m, EV_ABS, 8, false); return;
	default: return;
	}
}

// Translates LED usages to LED codes through a short table. hidinput_find_field later looks the
// output usage up again by this type and code.
void map_led(mapping *m, u32 id)
{
	static constexpr struct { u8 id, code; } leds[] = {
		{0x01, 0}, {0x02, 1}, {0x03, 2}, {0x04, 3}, {0x05, 4}, {0x27, 5},
		{0x4c, 6}, {0x09, 7}, {0x4b, 8}, {0x19, 9}, {0x4d, 10},
	};
	for (const auto &l : leds)
		if (l.id == id) {
			map(m, EV_LED, l.code, false);
			return;
		}
}

u32 button_base(u32 collection_usage)
{
	switch (collection_usage) {
	case HID_GD_MOUSE:
	case HID_GD_POINTER: return BTN_MOUSE;
	case HID_GD_JOYSTICK: return BTN_JOYSTICK;
	case HID_GD_GAMEPAD: return BTN_GAMEPAD;
	default: return 0;
	}
}

void map_button(mapping *m, struct hid_field *field, u32 id)
{
	// Button ids count from 1, so button 2 of a mouse becomes 0x110 + 1 = 0x111. The mask wraps
	// after 16 buttons: id 17 starts at the base again and the search for a free code moves it
	// past those in use.
	u32 n = (id - 1) & 0xf;
	// The application collection decides first, and the physical one is asked only when the
	// application is not a known pointer or game controller. With neither known, the buttons start
	// at BTN_MISC.
	u32 base = button_base(field->application);
	if (!base)
		base = button_base(field->physical);
	if (!base)
		base = BTN_MISC;
	map(m, EV_KEY, base + n, false);
}

void map_consumer(mapping *m, u32 id)
{
	// Volume as an axis is exact, so it keeps ABS_VOLUME, the code that hidinput_usage_event tests
	// for when it turns relative volume into key presses.
	if (id == 0x0e0) {
		map(m, EV_ABS, ABS_VOLUME, true);
		return;
	}
	if (id == 0x238) {
		map(m, EV_REL, REL_HWHEEL, false);
		return;
	}
	for (const auto &c : hid_consumer)
		if (c.id == id) {
			map_key(m, c.code);
			return;
		}
}

// Maps pen and touch usages. Pressure and touch may come in either order, and HID_QUIRK_NOTOUCH
// records whether the touch key has to be derived from the pressure or has a usage of its own.
void map_digitizer(mapping *m, struct hid_device *device, struct input_dev *input, struct hid_field *field,
		   u32 id)
{
	switch (id) {
	case 0x30:
		map(m, EV_ABS, ABS_PRESSURE, true);
		// Pressure without a touch usage: the touch key comes from the pressure.
		if (!input_test_bit(BTN_TOUCH, input->keybit)) {
			input_set_capability(input, EV_KEY, BTN_TOUCH);
			device->quirks |= HID_QUIRK_NOTOUCH;
		}
		return;
	case 0x32:
		// In-range says only that some tool is near; the low byte of the physical collection's
		// usage tells which one. Anything but 0x21 and 0x22 counts as a pen.
		switch (field->physical & 0xff) {
		case 0x21: map(m, EV_KEY, BTN_TOOL_MOUSE, false); return;
		case 0x22: map(m, EV_KEY, BTN_TOOL_FINGER, false); return;
		default: map(m, EV_KEY, BTN_TOOL_PEN, false); return;
		}
	case 0x3c: map_key(m, BTN_TOOL_RUBBER); return;
	case 0x33: case 0x42: case 0x43:
		// A real touch usage takes over. If pressure came first, BTN_TOUCH is already set, and the
		// exact mapping clears it so that this usage keeps that code; dropping the quirk stops the
		// pressure from sending the key too.
		map_key(m, BTN_TOUCH);
		device->quirks &= ~HID_QUIRK_NOTOUCH;
		return;
	case 0x44: map_key(m, BTN_STYLUS); return;
	default: map_fallback(m, field); return;
	}
}

// Runs of ids map to runs of codes by offset: 0x72 gives 211 + 2 = 213, and 0x83 gives 215 + 3 =
// 218. Other ids stay unmapped.
void map_hpvendor(mapping *m, u32 id)
{
	if (id == 0x21)
		map_key(m, 210);
	else if (id >= 0x70 && id <= 0x73)
		map_key(m, 211 + (id - 0x70));
	else if (id >= 0x80 && id <= 0x86)
		map_key(m, 215 + (id - 0x80));
}

// Decides the event type and code of one usage and announces them in the input device's bitmaps.
// The driver's hook may choose first, then the rules of the usage page; after that a free code is
// claimed and axis limits are filled in. A usage left with type 0 is ignored by
// hidinput_usage_event. This has to run before the input device is registered.
void hidinput_configure_usage(struct hid_input *hidinput, struct hid_field *field, struct hid_usage *usage)
{
	struct input_dev *input = hidinput->input;
	struct hid_device *device = (struct hid_device *)input_get_drvdata(input);
	struct hid_driver *drv = device->driver;
	u32 id = usage->hid & HID_USAGE;
	mapping m;
	int max;
	u32 *bit = nullptr;

	// Set before the early returns, so even a field without a mapped usage points to its input
	// device.
	field->hidinput = hidinput;
	if (field->flags & HID_MAIN_ITEM_CONSTANT)
		return;
	if (field->report->type == HID_OUTPUT_REPORT && (usage->hid & HID_USAGE_PAGE) != HID_UP_LED)
		return;

	// A negative result leaves the usage alone, zero hands it on to the page rules, and a positive
	// one means that the hook has set usage->type and usage->code. The positive path skips the
	// clearing of an exact code, so a code whose bit is already set is moved up like any other.
	if (drv && drv->input_mapping) {
		max = 0;
		int ret = drv->input_mapping(device, hidinput, field, usage, &bit, &max);
		if (ret < 0)
			return;
		if (ret > 0) {
			// The hook filled the usage itself; claim what it chose.
			m.type = usage->type;
			m.code = usage->code;
			goto mapped;
		}
	}

	switch (usage->hid & HID_USAGE_PAGE) {
	case HID_UP_UNDEFINED:
		return;
	case HID_UP_GENDESK:
		map_gendesk(&m, field, usage, id);
		break;
	case HID_UP_SIMULATION:
		map_simulation(&m, id);
		break;
	case HID_UP_KEYBOARD:
		input_set_bit(EV_REP, input->evbit);
		if (id < 256) {
			if (hid_keyboard[id])
				map_key(&m, hid_keyboard[id]);
		} else {
			// Ids beyond the table are still keys, but not exact: the first gets 240 and a second
			// one the next free code, so the two can be told apart and remapped.
			map(&m, EV_KEY, KEY_UNKNOWN, false);
		}
		break;
	case HID_UP_LED:
		map_led(&m, id);
		break;
	case HID_UP_BUTTON:
		map_button(&m, field, id);
		break;
	case HID_UP_CONSUMER:
		map_consumer(&m, id);
		break;
	case HID_UP_DIGITIZER:
		map_digitizer(&m, device, input, field, id);
		break;
	case HID_UP_PID:
		if (id == 0xa4)
			map_key(&m, 303);
		break;
	case HID_UP_CUSTOM:
		input_set_bit(EV_REP, input->evbit);
		return;
	case HID_UP_MSVENDOR:
	case HID_UP_LOGIVENDOR:
		return;
	case HID_UP_HPVENDOR:
		input_set_bit(EV_REP, input->evbit);
		map_hpvendor(&m, id);
		break;
	default:
		map_fallback(&m, field);
		break;
	}
	if (!m.type)
		return;
	usage->type = m.type;
	usage->code = m.code;
	// The first direction of the d-pad has already set up the bits and limits of both axes. This
	// usage needs only its type and code.
	if (m.stop)
		return;
	bit = type_map(input, m.type, &max);
	// Frees the code so that the search below stops at it at once and sets it again.
	if (m.exact && bit)
		input_clear_bit(m.code, bit);

mapped:
	bit = type_map(input, m.type, &max);
	// The driver can still change the bitmap or the highest code used by the search, or reject the
	// mapping, which resets the usage to unmapped.
	if (drv && drv->input_mapped) {
		if (drv->input_mapped(device, hidinput, field, usage, &bit, &max) < 0) {
			usage->type = 0;
			usage->code = 0;
			return;
		}
	}
	input_set_bit(m.type, input->evbit);
	if (bit) {
		u32 code = usage->code;
		// Walks up to the first code not yet in use, so that two usages wanting the same code stay
		// distinct: with 0x110 and 0x111 set, a further usage asking for 0x110 gets 0x112. If none
		// is left up to the maximum, the usage is unmapped.
		while (code <= (u32)max && input_test_bit(code, bit))
			code++;
		if (code > (u32)max) {
			usage->type = 0;
			usage->code = 0;
			return;
		}
		usage->code = (u16)code;
		input_set_bit(code, bit);
	}

	if (usage->type == EV_ABS) {
		u32 code = usage->code;
		s32 a = field->logical_minimum, b = field->logical_maximum;
		// For these devices the first two axes are forced to 0-255. The range is written back to
		// the field as well, so later readers of its logical limits see the same numbers.
		if ((device->quirks & HID_QUIRK_BADPAD) && (code == 0 || code == 1)) {
			a = field->logical_minimum = 0;
			b = field->logical_maximum = 255;
		}
		bool stick = field->application == HID_GD_GAMEPAD || field->application == HID_GD_JOYSTICK;
		// Widened before subtracting, since the difference of two s32 limits can overflow. For a
		// stick with range 0-255 the fuzz is 255 >> 8 = 0 and the flat zone 255 >> 4 = 15.
		s64 range = (s64)b - a;
		input->absmin[code] = a;
		input->absmax[code] = b;
		input->absfuzz[code] = stick ? (s32)(range >> 8) : 0;
		input->absflat[code] = stick ? (s32)(range >> 4) : 0;
		// A hat reports -1, 0 or 1 on two neighbouring axes, so the limits just stored are
		// replaced and the second axis is claimed too. Because both bits are set, a second hat
		// that asks for 0x10 ends up on 0x12 and 0x13.
		if (usage_is_hat(usage)) {
			for (u32 c = code; c <= code + 1 && c <= ABS_MAX; c++) {
				input_set_bit(c, input->absbit);
				input->absmin[c] = -1;
				input->absmax[c] = 1;
				input->absfuzz[c] = 0;
				input->absflat[c] = 0;
			}
			if (usage->hat_last && !field->dpad_state)
				field->dpad_state = (u16)code;
		}
		// Relative volume is sent as volume key presses, so the device must announce those keys as
		// well as the axis.
		if (code == ABS_VOLUME && (field->flags & HID_MAIN_ITEM_RELATIVE)) {
			input_set_capability(input, EV_KEY, KEY_VOLUMEUP);
			input_set_capability(input, EV_KEY, KEY_VOLUMEDOWN);
		}
	}
	// Key usages also send their HID usage as a scan code, which needs this capability. The same
	// number is what hidinput_setkeycode takes as its scancode.
	if (usage->type == EV_KEY) {
		input_set_bit(EV_MSC, input->evbit);
		input_set_bit(MSC_SCAN, input->mscbit);
	}
}

// An input-type collection makes the device an input device.
bool hidinput_wanted(struct hid_device *hid)
{
	for (u32 i = 0; i < hid->collection_count; i++) {
		const struct hid_collection *c = &hid->collection[i];
		// Other collection types, such as logical ones, say nothing about the purpose of the
		// device and are passed over.
		if (c->type != HID_COLLECTION_PHYSICAL && c->type != HID_COLLECTION_APPLICATION)
			continue;
		u32 u = c->usage;
		if ((u >= HID_UP_GENDESK && u <= (HID_UP_GENDESK | 0x08)) || u == (HID_UP_GENDESK | 0x80) ||
		    u == (HID_UP_CONSUMER | 0x01) || u == (HID_UP_DIGITIZER | 0x02))
			return true;
	}
	return false;
}

// The first key-mapped usage of the input, then output reports whose scan
// code (by_code false) or key code (by_code true) is value; null when none.
struct hid_usage *hidinput_find_key(struct hid_device *hid, bool by_code, u32 value)
{
	static constexpr u32 kinds[] = {HID_INPUT_REPORT, HID_OUTPUT_REPORT};
	for (u32 k : kinds) {
		struct hid_report *report;
		list_for_each_entry(report, &hid->reports[k].list, list) {
			for (u32 i = 0; i < report->field_count; i++) {
				struct hid_field *field = report->field[i];
				for (u32 j = 0; j < field->usage_count; j++) {
					struct hid_usage *usage = &field->usage[j];
					// Only usages mapped to EV_KEY can match; an axis or LED may have the same
					// code number under another type.
					if (usage->type == EV_KEY && (by_code ? usage->code : usage->hid) == value)
						return usage;
				}
			}
		}
	}
	return nullptr;
}

int hidinput_getkeycode(struct input_dev *dev, int scancode, int *keycode)
{
	struct hid_device *hid = (struct hid_device *)input_get_drvdata(dev);
	struct hid_usage *usage =
		hidinput_find_key(hid, false, (u32)scancode);
	if (!usage)
		return -EINVAL;
	*keycode = usage->code;
	return 0;
}

// Remaps the first key usage with the given scan code and keeps keybit in step with the usages.
// Code 0 is accepted: the usage then sends nothing, but it is still of type EV_KEY and can be
// found and remapped again.
int hidinput_setkeycode(struct input_dev *dev, int scancode, int keycode)
{
	struct hid_device *hid = (struct hid_device *)input_get_drvdata(dev);
	if (keycode < 0 || keycode > KEY_MAX)
		return -EINVAL;
	struct hid_usage *usage =
		hidinput_find_key(hid, false, (u32)scancode);
	if (!usage)
		return -EINVAL;
	u32 old = usage->code;
	usage->code = (u16)keycode;
	// The old bit is cleared before the new one is set, so assigning a key the code it already has
	// leaves the bit set.
	input_clear_bit(old, dev->keybit);
	input_set_bit((u32)keycode, dev->keybit);
	printk(KERN_DEBUG "%s: Assigned keycode %d to HID usage code %x\n", dev->name, keycode, usage->hid);
	// Another usage may still send the old code.
	if (hidinput_find_key(hid, true, old))
		input_set_bit(old, dev->keybit);
	return 0;
}

int hidinput_open(struct input_dev *dev)
{
	struct hid_device *hid = (struct hid_device *)input_get_drvdata(dev);
	return hid->transport->open(hid);
}

void hidinput_close(struct input_dev *dev)
{
	struct hid_device *hid = (struct hid_device *)input_get_drvdata(dev);
	hid->transport->close(hid);
}

// Allocates the list entry and its input device together; if either fails, the other is freed and
// null is returned. On success the entry is already on hid->input_list, although its input device
// is not registered, so an error after this point must go through hidinput_undo with this entry.
struct hid_input *hidinput_allocate(struct hid_device *hid, struct hid_report *report)
{
	struct hid_input *hidinput = (struct hid_input *)kzalloc(sizeof(*hidinput), GFP_KERNEL);
	struct input_dev *input = input_allocate_device();
	if (!hidinput || !input) {
		kfree(hidinput);
		if (input)
			input_free_device(input);
		printk(KERN_ERR "%s: Out of memory during hid input probe\n", HIDINPUT_SOURCE);
		return nullptr;
	}
	// The open, close and keycode callbacks receive only the input device and get back to the HID
	// device through this pointer.
	input_set_drvdata(input, hid);
	input->event = hid->transport->hidinput_input_event;
	input->open = hidinput_open;
	input->close = hidinput_close;
	input->setkeycode = hidinput_setkeycode;
	input->getkeycode = hidinput_getkeycode;
	input->name = hid->name;
	input->phys = hid->phys;
	input->uniq = hid->uniq;
	input->id.bustype = hid->bus;
	input->id.vendor = (u16)hid->vendor;
	input->id.product = (u16)hid->product;
	input->id.version = (u16)hid->version;
	input->dev.parent = hid->dev.parent;
	hidinput->input = input;
	hidinput->report = report;
	list_add_tail(&hidinput->list, &hid->input_list);
	return hidinput;
}

// Unregisters the registered devices, frees the one not registered yet.
void hidinput_undo(struct hid_device *hid, struct hid_input *unregistered)
{
	struct hid_input *hidinput, *next;
	// The safe form of the loop fetches the next entry in advance, since the current one is freed
	// in the body.
	list_for_each_entry_safe(hidinput, next, &hid->input_list, list) {
		list_del(&hidinput->list);
		if (hidinput == unregistered)
			input_free_device(hidinput->input);
		else
			input_unregister_device(hidinput->input);
		kfree(hidinput);
	}
}

} // namespace

// Builds the input devices in the order allocate, configure all usages, register. Normally one
// input device collects all reports; with HID_QUIRK_MULTI_INPUT each report that has fields gets
// its own. It returns 0 on success, also when no report has a field and nothing was created, and
// -1 after undoing everything or when the device is not wanted and force is 0.
int hidinput_connect(struct hid_device *hid, unsigned int force)
{
	if (!force && !hidinput_wanted(hid))
		return -1;

	struct hid_input *hidinput = nullptr;
	u32 kinds = (hid->quirks & HID_QUIRK_SKIP_OUTPUT_REPORTS) ? 1 : 2;
	for (u32 k = 0; k < kinds; k++) {
		struct hid_report *report;
		list_for_each_entry(report, &hid->reports[k].list, list) {
			if (!report->field_count)
				continue;
			if (!hidinput) {
				hidinput = hidinput_allocate(hid, report);
				if (!hidinput) {
					// Null is right here: an allocation is tried only when no entry is pending, so
					// all entries on the list are registered by now.
					hidinput_undo(hid, nullptr);
					return -1;
				}
			}
			for (u32 i = 0; i < report->field_count; i++) {
				struct hid_field *field = report->field[i];
				for (u32 j = 0; j < field->usage_count; j++)
					hidinput_configure_usage(hidinput, field, &field->usage[j]);
			}
			if (hid->quirks & HID_QUIRK_MULTI_INPUT) {
				if (input_register_device(hidinput->input)) {
					hidinput_undo(hid, hidinput);
					return -1;
				}
				// This device is finished; the next report with fields allocates a new one.
				hidinput = nullptr;
			}
		}
	}
	// Registers the shared device only after both report lists are done, when its capabilities are
	// complete. In multi-input mode the pointer is null here.
	if (hidinput && input_register_device(hidinput->input)) {
		hidinput_undo(hid, hidinput);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(hidinput_connect);

void hidinput_disconnect(struct hid_device *hid)
{
	struct hid_input *hidinput, *next;
	list_for_each_entry_safe(hidinput, next, &hid->input_list, list) {
		list_del(&hidinput->list);
		input_unregister_device(hidinput->input);
		kfree(hidinput);
	}
}
EXPORT_SYMBOL(hidinput_disconnect);

// Sends the input events for one usage value. Usages with special handling come first and mostly
// return; what remains goes out as a plain event with the mapped type and code. The closing EV_SYN
// of the report is left to hidinput_report_event, except for volume steps.
void hidinput_usage_event(struct hid_device *hid, struct hid_field *field, struct hid_usage *usage, s32 value)
{
	if (!field->hidinput || !usage->type)
		return;
	struct input_dev *input = field->hidinput->input;

	if (usage_is_hat(usage)) {
		int dir = usage->hat_last;
		if (!dir) {
			// Wide arithmetic: the value is whatever the device sent.
			s64 span = (s64)usage->hat_high - usage->hat_low + 1;
			// Scales the range to directions 1-8. With range 0-7, value 2 gives 2 * 8 / 8 + 1 = 3,
			// which is right; with range 0-3, value 1 gives 1 * 8 / 4 + 1 = 3 as well. A value
			// outside the range, such as 15 with 0-7, gives 16 and becomes 0, the centre, which
			// also keeps the table index valid.
			s64 d = span > 0 ? ((s64)value - usage->hat_low) * 8 / span + 1 : 0;
			dir = (d < 0 || d > 8) ? 0 : (int)d;
		}
		input_event(input, usage->type, usage->code, hid_hat_to_axis[dir][0]);
		input_event(input, usage->type, usage->code + 1u, hid_hat_to_axis[dir][1]);
		return;
	}
	// Sends no event itself. The state is kept in the quirks and picks the tool for in-range
	// values handled after it.
	if (usage->hid == DIG_INVERT) {
		if (value)
			hid->quirks |= HID_QUIRK_INVERT;
		else
			hid->quirks &= ~HID_QUIRK_INVERT;
		return;
	}
	if (usage->hid == DIG_IN_RANGE) {
		if (value) {
			input_event(input, usage->type, (hid->quirks & HID_QUIRK_INVERT) ? BTN_TOOL_RUBBER : usage->code, 1);
			return;
		}
		// Both tools are released, because the invert state may have changed since the tool came
		// into range and no longer tells which one was pressed.
		input_event(input, usage->type, usage->code, 0);
		input_event(input, usage->type, BTN_TOOL_RUBBER, 0);
		return;
	}
	// Touch counts from just above an eighth of the pressure range: with 0-1023 the limit is 1023
	// >> 3 = 127, so 128 is a touch. There is no return, so the pressure value itself is still
	// sent below.
	if (usage->hid == DIG_TIP_PRESSURE && (hid->quirks & HID_QUIRK_NOTOUCH)) {
		s64 a = field->logical_minimum, b = field->logical_maximum;
		input_event(input, EV_KEY, BTN_TOUCH, value > a + ((b - a) >> 3));
	}
	if (usage->hid == PID_MAX_EFFECTS) {
		printk(KERN_DEBUG "Maximum Effects - %d\n", value);
		return;
	}
	if (usage->hid == PID_POOL_REPORT) {
		printk(KERN_DEBUG "PID Pool Report\n");
		return;
	}
	// A key remapped to code 0 through hidinput_setkeycode is silent, without even a scan code.
	if (usage->type == EV_KEY && !usage->code)
		return;
	if (usage->type == EV_ABS && usage->code == ABS_VOLUME && (field->flags & HID_MAIN_ITEM_RELATIVE)) {
		u32 key = value > 0 ? KEY_VOLUMEUP : KEY_VOLUMEDOWN;
		// One full key press per step: a value of -3 sends volume down three times, and 0 sends
		// nothing. The SYN after each half puts press and release in separate packets. The count
		// is 64 bits wide so that negating the lowest s32 value cannot overflow.
		s64 count = value < 0 ? -(s64)value : value;
		for (s64 i = 0; i < count; i++) {
			input_event(input, EV_KEY, key, 1);
			input_event(input, EV_SYN, SYN_REPORT, 0);
			input_event(input, EV_KEY, key, 0);
			input_event(input, EV_SYN, SYN_REPORT, 0);
		}
		return;
	}
	// The scan code goes out only when the key's state changes, and before the key event it
	// belongs to.
	if (usage->type == EV_KEY && input_test_bit(usage->code, input->key) != (value != 0))
		input_event(input, EV_MSC, MSC_SCAN, (s32)usage->hid);
	input_event(input, usage->type, usage->code, value);
	// A relative field reports presses only: the release follows at once.
	if ((field->flags & HID_MAIN_ITEM_RELATIVE) && usage->type == EV_KEY)
		input_event(input, usage->type, usage->code, 0);
}

// Closes the event packet on every input device of the HID device, whichever report came in. It
// belongs after the hidinput_usage_event calls of a report, so that their events form one packet.
void hidinput_report_event(struct hid_device *hid, struct hid_report *report)
{
	struct hid_input *hidinput;
	list_for_each_entry(hidinput, &hid->input_list, list)
		input_event(hidinput->input, EV_SYN, SYN_REPORT, 0);
}
EXPORT_SYMBOL(hidinput_report_event);

// Finds the output usage that was mapped to an event, for instance the one behind an LED code.
// Returns the index of the usage within the field stored in *field; on -1, *field is left
// untouched.
int hidinput_find_field(struct hid_device *hid, unsigned int type, unsigned int code, struct hid_field **field)
{
	struct hid_report *report;
	list_for_each_entry(report, &hid->reports[HID_OUTPUT_REPORT].list, list) {
		for (u32 i = 0; i < report->field_count; i++) {
			struct hid_field *f = report->field[i];
			for (u32 j = 0; j < f->usage_count; j++) {
				if (f->usage[j].type == type && f->usage[j].code == code) {
					*field = f;
					return (int)j;
				}
			}
		}
	}
	return -1;
}
EXPORT_SYMBOL(hidinput_find_field);

}
