// include/orvane/input.h: the input core: devices (the drivers' side),
// handlers and their handles (the consumers' side), the event filter and
// delivery, keycode tables, force feedback, and the copies of event and
// effect records to and from user memory.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/device.h>
#include <orvane/abi/input.h>

// Bitmap sizes in 32-bit words; code n is bit n % 32 of word n / 32.
#define INPUT_WORDS(max) (((max) + 32) / 32)
#define INPUT_EV_WORDS INPUT_WORDS(EV_MAX)
#define INPUT_KEY_WORDS INPUT_WORDS(KEY_MAX)
#define INPUT_REL_WORDS INPUT_WORDS(REL_MAX)
#define INPUT_ABS_WORDS INPUT_WORDS(ABS_MAX)
#define INPUT_MSC_WORDS INPUT_WORDS(MSC_MAX)
#define INPUT_LED_WORDS INPUT_WORDS(LED_MAX)
#define INPUT_SND_WORDS INPUT_WORDS(SND_MAX)
#define INPUT_FF_WORDS INPUT_WORDS(FF_MAX)
#define INPUT_SW_WORDS INPUT_WORDS(SW_MAX)

// Each handler owns a block of 32 minors of INPUT_MAJOR.
#define INPUT_MINORS 256
#define INPUT_HANDLER_SLOTS 8

// Match flags of an ID-table entry.
#define INPUT_DEVICE_ID_MATCH_BUS 0x1u
#define INPUT_DEVICE_ID_MATCH_VENDOR 0x2u
#define INPUT_DEVICE_ID_MATCH_PRODUCT 0x4u
#define INPUT_DEVICE_ID_MATCH_VERSION 0x8u

extern "C" {

struct file;
struct inode;
struct file_operations;
struct input_handle;
struct ff_device;

struct input_dev {
	const char *name;
	const char *phys;
	const char *uniq;
	struct input_id id;

	u32 evbit[INPUT_EV_WORDS];
	u32 keybit[INPUT_KEY_WORDS];
	u32 relbit[INPUT_REL_WORDS];
	u32 absbit[INPUT_ABS_WORDS];
	u32 mscbit[INPUT_MSC_WORDS];
	u32 ledbit[INPUT_LED_WORDS];
	u32 sndbit[INPUT_SND_WORDS];
	u32 ffbit[INPUT_FF_WORDS];
	u32 swbit[INPUT_SW_WORDS];

	u32 keycodemax;
	u32 keycodesize; // 1, 2 or 4 bytes an entry
	void *keycode;   // indexed by scancode
	int (*setkeycode)(struct input_dev *dev, int scancode, int keycode);
	int (*getkeycode)(struct input_dev *dev, int scancode, int *keycode);

	struct ff_device *ff;

	u32 repeat_key;
	struct timer timer; // data is the device while the core autorepeats

	int sync; // 1 after a passed SYN_REPORT

	s32 abs[ABS_MAX + 1];
	s32 rep[REP_MAX + 1];

	u32 key[INPUT_KEY_WORDS];
	u32 led[INPUT_LED_WORDS];
	u32 snd[INPUT_SND_WORDS];
	u32 sw[INPUT_SW_WORDS];

	s32 absmax[ABS_MAX + 1];
	s32 absmin[ABS_MAX + 1];
	s32 absfuzz[ABS_MAX + 1];
	s32 absflat[ABS_MAX + 1];
	s32 absres[ABS_MAX + 1];

	int (*open)(struct input_dev *dev);
	void (*close)(struct input_dev *dev);
	int (*flush)(struct input_dev *dev, struct file *file);
	int (*event)(struct input_dev *dev, u32 type, u32 code, s32 value);

	struct input_handle *grab; // published, then a grace period

	spinlock_t event_lock; // innermost: filter, state, timer, ff slots
	struct mutex mutex;    // users, grab, going_away, h_list changes

	u32 users;
	bool going_away;

	struct device dev;

	struct list_head h_list;
	struct list_head node;
};

static inline struct input_dev *to_input_dev(struct device *d) { return container_of(d, struct input_dev, dev); }
static inline void *input_get_drvdata(struct input_dev *dev) { return dev_get_drvdata(&dev->dev); }
static inline void input_set_drvdata(struct input_dev *dev, void *data) { dev_set_drvdata(&dev->dev, data); }

// One entry of a handler's table of wanted devices; the table ends with
// an entry whose flags and driver_info are both 0.
struct input_device_id {
	u32 flags;
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
	u32 evbit[INPUT_EV_WORDS];
	u32 keybit[INPUT_KEY_WORDS];
	u32 relbit[INPUT_REL_WORDS];
	u32 absbit[INPUT_ABS_WORDS];
	u32 mscbit[INPUT_MSC_WORDS];
	u32 ledbit[INPUT_LED_WORDS];
	u32 sndbit[INPUT_SND_WORDS];
	u32 ffbit[INPUT_FF_WORDS];
	u32 swbit[INPUT_SW_WORDS];
	u32 driver_info;
};

struct input_handler {
	void *private_data;
	// Runs under the device's event_lock: must not sleep.
	void (*event)(struct input_handle *handle, u32 type, u32 code, s32 value);
	// 0, -ENODEV to decline the device, or another error (logged).
	int (*connect)(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *id);
	void (*disconnect)(struct input_handle *handle);
	void (*start)(struct input_handle *handle);
	const struct file_operations *fops;
	int minor;
	const char *name;
	const struct input_device_id *id_table;
	const struct input_device_id *blacklist;
	struct list_head h_list;
	struct list_head node;
};

struct input_handle {
	void *private_data;
	int open;
	const char *name;
	struct input_dev *dev;
	struct input_handler *handler;
	struct list_head d_node; // in dev->h_list
	struct list_head h_node; // in handler->h_list
};

// --- Devices ---

struct input_dev *input_allocate_device(void);
void input_free_device(struct input_dev *dev);
[[nodiscard]] int input_register_device(struct input_dev *dev);
void input_unregister_device(struct input_dev *dev);
// Interrupt context allowed; events of types the device lacks are dropped.
void input_event(struct input_dev *dev, u32 type, u32 code, s32 value);
void input_set_capability(struct input_dev *dev, u32 type, u32 code);
int input_get_keycode(struct input_dev *dev, int scancode, int *keycode);
int input_set_keycode(struct input_dev *dev, int scancode, int keycode);
int input_default_getkeycode(struct input_dev *dev, int scancode, int *keycode);
int input_default_setkeycode(struct input_dev *dev, int scancode, int keycode);
// The autorepeat timer's function; data is the device.
void input_repeat_key(unsigned long data);

// --- Handlers and handles ---

[[nodiscard]] int input_register_handler(struct input_handler *handler);
void input_unregister_handler(struct input_handler *handler);
[[nodiscard]] int input_register_handle(struct input_handle *handle);
void input_unregister_handle(struct input_handle *handle);
[[nodiscard]] int input_open_device(struct input_handle *handle);
void input_close_device(struct input_handle *handle);
[[nodiscard]] int input_grab_device(struct input_handle *handle);
void input_release_device(struct input_handle *handle);
// An event from a handler: dropped while another handle holds the grab.
void input_inject_event(struct input_handle *handle, u32 type, u32 code, s32 value);
int input_flush_device(struct input_handle *handle, struct file *file);

// The class "input" and the start-up of the core (major 13, /proc/bus/input).
extern struct device_class input_class;
int input_init(void);
void input_exit(void);

// --- Force feedback ---

struct ff_device {
	int (*upload)(struct input_dev *dev, struct ff_effect *effect, struct ff_effect *old);
	int (*erase)(struct input_dev *dev, int effect_id);
	// Under the device's event_lock: must not sleep.
	int (*playback)(struct input_dev *dev, int effect_id, int value);
	void (*set_gain)(struct input_dev *dev, u16 gain);
	void (*set_autocenter)(struct input_dev *dev, u16 magnitude);
	void (*destroy)(struct ff_device *ff);
	void *private_data; // freed with the record
	u32 ffbit[INPUT_FF_WORDS]; // the driver's own, before rumble emulation
	struct mutex mutex;
	int max_effects;
	struct ff_effect *effects;
	struct file *effect_owners[]; // null: slot free
};

[[nodiscard]] int input_ff_create(struct input_dev *dev, int max_effects);
void input_ff_destroy(struct input_dev *dev);
int input_ff_upload(struct input_dev *dev, struct ff_effect *effect, struct file *file);
int input_ff_erase(struct input_dev *dev, int effect_id, struct file *file);
int input_ff_event(struct input_dev *dev, u32 type, u32 code, s32 value);

// --- Copies between user memory and the kernel ---

[[nodiscard]] int input_event_from_user(const char __user *buffer, struct input_event_record *event);
[[nodiscard]] int input_event_to_user(char __user *buffer, const struct input_event_record *event);
// -EINVAL unless size is sizeof(struct ff_effect).
[[nodiscard]] int input_ff_effect_from_user(const char __user *buffer, size_t size, struct ff_effect *effect);

}

// Bit helpers over the 32-bit-word bitmaps above.
static inline bool input_test_bit(u32 nr, const u32 *map) { return (map[nr / 32] >> (nr % 32)) & 1; }
static inline void input_set_bit(u32 nr, u32 *map) { map[nr / 32] |= 1u << (nr % 32); }
static inline void input_clear_bit(u32 nr, u32 *map) { map[nr / 32] &= ~(1u << (nr % 32)); }
