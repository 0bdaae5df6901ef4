// include/orvane/abi/input.h: input events as user space sees them: the
// event types and codes, the device identity, the 16-byte event record,
// the force-feedback effect record, and the requests of the handlers that
// hand a device's events to user space.
#pragma once
#include <orvane/abi/types.h>

// The character major of the handlers' device nodes.
#define INPUT_MAJOR 13

// Event types (0..31, one bit each in a device's type bitmap).
#define EV_SYN 0x00
#define EV_KEY 0x01
#define EV_REL 0x02
#define EV_ABS 0x03
#define EV_MSC 0x04
#define EV_SW 0x05
#define EV_LED 0x11
#define EV_SND 0x12
#define EV_REP 0x14
#define EV_FF 0x15
#define EV_PWR 0x16
#define EV_MAX 0x1f

// Synchronisation codes.
#define SYN_REPORT 0
#define SYN_CONFIG 1
#define SYN_MT_REPORT 2

// The highest code of each type with a capability bitmap.
#define KEY_MAX 0x2ff
#define REL_MAX 0x0f
#define ABS_MAX 0x3f
#define MSC_MAX 0x07
#define SW_MAX 0x0f
#define LED_MAX 0x0f
#define SND_MAX 0x07
#define FF_MAX 0x7f

// Keys below this one are the ordinary keyboard keys, left out of aliases.
#define KEY_MIN_INTERESTING 113

// Autorepeat settings (milliseconds).
// Miscellaneous, LED and sound codes.
#define MSC_RAW 0x03
#define LED_NUML 0x00
#define LED_CAPSL 0x01
#define LED_SCROLLL 0x02
#define SND_BELL 0x01
#define SND_TONE 0x02
// Bus of the PC keyboard controller's devices.
#define BUS_I8042 0x11

#define REP_DELAY 0x00
#define REP_PERIOD 0x01
#define REP_MAX 0x01

// Force-feedback codes: effect slots are the codes below a device's
// number of effects; then effect types, waveforms and device settings.
#define FF_RUMBLE 0x50
#define FF_PERIODIC 0x51
#define FF_EFFECT_MIN FF_RUMBLE
#define FF_EFFECT_MAX 0x57
#define FF_WAVEFORM_MIN 0x58
#define FF_SINE 0x5a
#define FF_WAVEFORM_MAX 0x5d
#define FF_GAIN 0x60
#define FF_AUTOCENTER 0x61

struct input_id {
	abi_u16 bustype;
	abi_u16 vendor;
	abi_u16 product;
	abi_u16 version;
};
ABI_ASSERT(sizeof(struct input_id) == 8);

// One event as the event handlers pass it: the time it was queued, then
// the type, code and value.
struct input_event_record {
	abi_u32 sec;
	abi_u32 usec;
	abi_u16 type;
	abi_u16 code;
	abi_s32 value;
};
ABI_ASSERT(sizeof(struct input_event_record) == 16 && __builtin_offsetof(struct input_event_record, type) == 8 &&
	   __builtin_offsetof(struct input_event_record, value) == 12);

struct ff_trigger {
	abi_u16 button;
	abi_u16 interval;
};

struct ff_replay {
	abi_u16 length;
	abi_u16 delay;
};

struct ff_envelope {
	abi_u16 attack_length;
	abi_u16 attack_level;
	abi_u16 fade_length;
	abi_u16 fade_level;
};

struct ff_periodic_effect {
	abi_u16 waveform;
	abi_u16 period;
	abi_s16 magnitude;
	abi_s16 offset;
	abi_u16 phase;
	struct ff_envelope envelope;
	abi_u8 custom[10]; // the driver's business
};
ABI_ASSERT(sizeof(struct ff_periodic_effect) == 28);

// An effect in a device's slot; bytes 4..15 and the parameters of types
// other than periodic are the driver's business and are copied unchanged.
struct ff_effect {
	abi_u16 type;
	abi_s16 id; // slot, or -1: take a free one
	abi_u16 direction;
	struct ff_trigger trigger;
	struct ff_replay replay;
	abi_u16 reserved;
	union {
		struct ff_periodic_effect periodic;
		abi_u8 raw[28];
	} u;
};
ABI_ASSERT(sizeof(struct ff_effect) == 44 && __builtin_offsetof(struct ff_effect, u) == 16 &&
	   __builtin_offsetof(struct ff_effect, u.periodic.magnitude) == 20 &&
	   __builtin_offsetof(struct ff_effect, u.periodic.envelope) == 26);

// Requests of an event handler's device nodes (PowerPC encoding: the
// direction in the top three bits, the argument's size in the next 13).
#define EVIOC_NONE 1u
#define EVIOC_READ 2u  // the kernel writes the caller's buffer
#define EVIOC_WRITE 4u // the kernel reads it
#define EVIOC(dir, nr, size) (((dir) << 29) | (((size) & 0x1fffu) << 16) | ('E' << 8) | (nr))
#define EVIOC_DIR(cmd) (((cmd) >> 29) & 7u)
#define EVIOC_NR(cmd) ((cmd) & 0xffu)
#define EVIOC_TYPE(cmd) (((cmd) >> 8) & 0xffu)
#define EVIOC_SIZE(cmd) (((cmd) >> 16) & 0x1fffu)

#define EVIOCGID EVIOC(EVIOC_READ, 0x02, 8u)            // struct input_id
#define EVIOCGREP EVIOC(EVIOC_READ, 0x03, 8u)           // abi_s32[2]: delay, period
#define EVIOCSREP EVIOC(EVIOC_WRITE, 0x03, 8u)
#define EVIOCGKEYCODE EVIOC(EVIOC_READ, 0x04, 8u)       // abi_s32[2]: scancode, keycode
#define EVIOCSKEYCODE EVIOC(EVIOC_WRITE, 0x04, 8u)
#define EVIOCGNAME(len) EVIOC(EVIOC_READ, 0x06, (len)) // the name, cut to len
#define EVIOCGKEY(len) EVIOC(EVIOC_READ, 0x18, (len))  // keys down, 32-bit words
#define EVIOCGBIT(ev, len) EVIOC(EVIOC_READ, 0x20 + (ev), (len)) // a capability bitmap; ev 0: types
#define EVIOCSFF EVIOC(EVIOC_WRITE, 0x80, 44u)         // struct ff_effect, id filled in
#define EVIOCRMFF EVIOC(EVIOC_WRITE, 0x81, 4u)         // effect id
#define EVIOCGRAB EVIOC(EVIOC_WRITE, 0x90, 4u)         // 1 grab, 0 release
