// include/orvane/kbd_kern.h: the console keyboard (per-console keyboard
// state, key maps and their controls, LEDs, sound, repeat rate, the notifier
// chain for modules that watch or veto keys) and the consoles' character-set
// and Unicode maps. Keyboard tables are read from interrupt context and
// change without the console lock; the Unicode maps change under it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/notifier.h>
#include <orvane/vt_kern.h>

extern "C" {


struct tty;
struct input_handler;
struct tasklet;
struct unipair;
struct kbd_repeat;

// Per-console keyboard state, five bytes, fields from the top bit down
// (bit-field order of the target; nothing outside the kernel sees it).
struct kbd_state {
	u8 lockstate;  // bit i: modifier i locked
	u8 slockstate; // modifiers latched for the next key
	u8 ledmode : 2, ledflagstate : 4, : 2;
	u8 default_ledflagstate : 4, kbdmode : 2, : 2;
	u8 modeflags : 5, : 3;
};
static_assert(sizeof(struct kbd_state) == 5);

// kbdmode values (the mode control numbers them differently, K_* of abi/kd.h).
constexpr u8 KBD_MODE_XLATE = 0;
constexpr u8 KBD_MODE_MEDIUMRAW = 1;
constexpr u8 KBD_MODE_RAW = 2;
constexpr u8 KBD_MODE_UNICODE = 3;
// ledmode values.
constexpr u8 KBD_LEDS_FLAGS = 0;
constexpr u8 KBD_LEDS_IOCTL = 1;
// ledflagstate bits.
constexpr u8 KBD_LED_SCROLL = 0x1;
constexpr u8 KBD_LED_NUM = 0x2;
constexpr u8 KBD_LED_CAPS = 0x4;
constexpr u8 KBD_LED_KANA = 0x8;
// modeflags bit numbers.
constexpr u8 KBD_F_APPKEYPAD = 0; // keypad application mode
constexpr u8 KBD_F_APPCURSOR = 1; // cursor-key application mode
constexpr u8 KBD_F_REPEAT = 2;    // auto-repeat
constexpr u8 KBD_F_CRLF = 3;      // carriage return adds a line feed
constexpr u8 KBD_F_META = 4;      // meta key sends ESC first

// Modifier bits (of kbd_shift_state, of a key-map index, of the lock states).
constexpr u8 KG_SHIFT = 0;
constexpr u8 KG_ALTGR = 1;
constexpr u8 KG_CTRL = 2;
constexpr u8 KG_ALT = 3;
constexpr u8 KG_SHIFTL = 4;
constexpr u8 KG_SHIFTR = 5;
constexpr u8 KG_CTRLL = 6;
constexpr u8 KG_CTRLR = 7;
constexpr u8 KG_CAPSSHIFT = 8;

extern struct kbd_state kbd_table[MAX_NR_CONSOLES];
// The foreground console's state, updated on every key event.
extern struct kbd_state *kbd_current;
extern struct tasklet kbd_led_tasklet;

// Key values: below 0xf000 a Unicode character, else 0xf000 + type * 256 + value.
#define KBD_NR_KEYS 256
#define KBD_MAX_MAPS 256
#define KBD_VALUE(type, v) ((u16)(0xf000 | (type) << 8 | (v)))
#define KBD_TYPE(x) (((x) >> 8) & 0xff) // of a control's value (x ^ 0xf000)
#define KBD_HOLE KBD_VALUE(2, 0)       // 0xf200
#define KBD_ALLOCATED KBD_VALUE(2, 0x7e) // entry 0 of a map made by the controls

enum : u8 {
	KT_LATIN = 0,
	KT_FN = 1,
	KT_SPEC = 2,
	KT_PAD = 3,
	KT_DEAD = 4,
	KT_CONS = 5,
	KT_CUR = 6,
	KT_SHIFT = 7,
	KT_META = 8,
	KT_ASCII = 9,
	KT_LOCK = 10,
	KT_LETTER = 11,
	KT_SLOCK = 12,
	KT_DEAD2 = 13,
	KT_BRL = 14,
};

extern u16 *kbd_keymaps[KBD_MAX_MAPS];
extern unsigned kbd_keymap_count;
extern const u8 kbd_type_limits[16];

#define KBD_NR_FUNC 256
extern char *kbd_func_strings[KBD_NR_FUNC];
extern char *kbd_func_buf;
extern unsigned kbd_func_bufsize; // bytes of kbd_func_buf
extern unsigned kbd_func_free;    // of them unused at the end

struct kbd_accent {
	u32 dead, base, result;
};
extern struct kbd_accent kbd_accents[256];
extern unsigned kbd_accent_count;

extern const u8 kbd_sysrq_chars[768];
extern const u16 kbd_pc_scancodes[256];

// Held modifiers, one bit each, and how many keys hold each.
extern u32 kbd_shift_state;
extern u8 kbd_shift_count[9];

extern u32 kbd_dead_pending; // Unicode, 0 none
extern bool kbd_dead_next;   // the next character becomes a dead key
extern int kbd_ascii_acc;    // numeric entry, -1 none
extern bool kbd_repeat_flag;
extern u8 kbd_led_shown;     // 0xff until first sent
extern u8 kbd_led_ioctl;

// "keyboard.brl_timeout" (ms) and "keyboard.brl_nbchords".
extern unsigned brl_timeout;
extern unsigned brl_nbchords;

// Notifier chain: argument and events.
struct kbd_notify_param {
	struct vc_record *vc;
	int down; // 0 release, 1 press, 2 autorepeat
	int shift;
	int ledstate;
	unsigned int value;
};
enum {
	KBN_KEYCODE = 1,
	KBN_UNBOUND_KEYCODE = 2,
	KBN_UNICODE = 3,
	KBN_KEYSYM = 4,
	KBN_POST_KEYSYM = 5,
};
extern struct atomic_notifier_chain kbd_notifier_chain;
int register_keyboard_notifier(struct notifier *nb);
int unregister_keyboard_notifier(struct notifier *nb);

// The input handler "kbd" and its methods.
extern struct input_handler kbd_input_handler;
struct input_handle;
struct input_dev;
struct input_device_id;
void kbd_input_event(struct input_handle *handle, u32 type, u32 code, s32 value);
int kbd_input_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *id);
void kbd_input_disconnect(struct input_handle *handle);
void kbd_input_start(struct input_handle *handle);

// The input handler's whole path for one key, exposed for the raw-device
// test (raw_device: the PC controller's keyboard).
void kbd_process_key(unsigned keycode, int down, bool raw_device);
// The SAK special function: queues the foreground slot's secure-attention
// work (SysRq 'k' sends the same).
void fn_sak(struct vc_record *vc);

// Sound: 0 Hz silences; with ticks the tone stops by itself.
void kd_mksound(unsigned int hz, unsigned int ticks);

// LEDs: value <= 7 shows those bits (LED_* of abi/kd.h), larger values go
// back to the flags; the console is the one whose state is changed.
void kbd_set_led_mode(int console, unsigned int value);
u8 kbd_led_state(void);
void kbd_schedule_leds(void);
// The LED tasklet's function.
void kbd_led_work(unsigned long data);
// Sets or clears LED flags (KBD_LED_* masks) and schedules the update.
void kbd_set_led_flag(unsigned console, u8 mask, bool on);

// Repeat rate: positive values are applied; the resulting pair comes back.
int kbd_set_repeat(struct kbd_repeat *rep);
// Scan code <-> key code over every keyboard: -ENODEV without keyboards.
int kbd_read_keycode(unsigned int scancode);
int kbd_write_keycode(unsigned int scancode, unsigned int keycode);
void kbd_recompute_shift(void);

// Keyboard mode in the control's numbering (K_* of abi/kd.h).
int kbd_get_mode(unsigned console);
// -EINVAL for an unknown mode; translate and Unicode recompute the shift.
int kbd_set_mode(unsigned console, unsigned int mode);
// The mode after terminal allocation and reset: Unicode or translate by
// "vt.default_utf8".
void kbd_reset_keyboard_mode(unsigned console);
// K_METABIT or K_ESCPREFIX.
int kbd_get_meta(unsigned console);
int kbd_set_meta(unsigned console, unsigned int meta);
// Flags in the low nibble, defaults in the high one.
u8 kbd_get_led_flags(unsigned console);
int kbd_set_led_flags(unsigned console, unsigned int value);
// The mode flags the output side sets (KBD_F_*).
void kbd_set_flag(unsigned console, u8 bit, bool on);
bool kbd_test_flag(unsigned console, u8 bit);
// The keyboard part of a terminal reset.
void kbd_reset_console(unsigned console);

// Key-map controls (KDGKBENT/KDSKBENT, KDGKBSENT/KDSKBSENT, the accent
// tables): user copies inside, perm is the caller's permission.
int kbd_get_key_entry(unsigned console, unsigned map, unsigned key);
int kbd_set_key_entry(unsigned console, unsigned map, unsigned key, unsigned value, int perm);
int kbd_ctl_key_entry(unsigned int cmd, void __user *arg, int perm, unsigned console);
int kbd_ctl_func_string(unsigned int cmd, void __user *arg, int perm);
int kbd_ctl_accents(unsigned int cmd, void __user *arg, int perm);
// KDSIGACCEPT: the caller gets the signal on a spawn request.
int kbd_spawn_register(int signal);

int kbd_start_up(void);


// ---- Character-set and Unicode maps ----



// The four 8-bit maps: 0 Latin-1, 1 VT100 graphics, 2 IBM PC, 3 user.
enum : u8 {
	VT_MAP_LATIN1 = 0,
	VT_MAP_GRAPHICS = 1,
	VT_MAP_IBMPC = 2,
	VT_MAP_USER = 3,
};
extern u16 vt_charset_maps[4][256];

// Code points 0xF000-0xF1FF name a glyph directly.
#define UNI_DIRECT_BASE 0xf000
#define UNI_DIRECT_MASK 0x01ff

#define UNI_DIRS 32
#define UNI_DIR_PAGES 32
#define UNI_PAGE_ENTRIES 64
#define UNI_NONE 0xffff

struct unimap_table {
	u16 **dir[UNI_DIRS]; // dir[c >> 11][(c >> 6) & 31][c & 63]
	int refcount;
	u32 checksum;         // sum of (glyph << 20) + code point over insertions
	u8 *inverse[4];       // per 8-bit map: glyph -> byte
	u16 *inverse_unicode; // glyph -> code point
	bool readonly;
	// Inverse tables owed their contents (bit m: inverse[m], bit 4: the
	// Unicode one): filled at their first read, from the map and the
	// 8-bit maps as they are then, which every change marks again.
	u8 inverse_due;
};

extern struct unimap_table *unimap_default;
// Per console: the 8-bit map last selected for it.
extern u8 vt_inverse_map_index[MAX_NR_CONSOLES];

// The built-in font's code points: glyph g stands for the next
// unimap_font_counts[g] entries of unimap_font_table.
#define UNIMAP_FONT_PAIRS 303
extern const u8 unimap_font_counts[256];
extern const u16 unimap_font_table[UNIMAP_FONT_PAIRS];
// The default map those pairs make, a page at a time: the page of code
// points slot * 64 .. slot * 64 + 63, and its pairs' share of the checksum.
struct unimap_default_page {
	u16 slot;
	u16 glyph[UNI_PAGE_ENTRIES];
	u32 checksum;
};
extern const struct unimap_default_page *const unimap_default_pages;
extern const unsigned int unimap_default_page_count;

u16 *vt_select_charset_map(int map, struct vc_record *vc);
// Glyph 0-511, or -1 control, -2 zero width, -3 no map, -4 not found.
int unimap_lookup(struct vc_record *vc, u32 ucs);
int unimap_to_8bit(u32 ucs);
u32 unimap_from_8bit(u8 c);
u16 inverse_translate(struct vc_record *vc, int glyph, int unicode);

int vt_get_user_map_old(u8 __user *arg);
int vt_set_user_map_old(const u8 __user *arg);
int vt_get_user_map_new(u16 __user *arg);
int vt_set_user_map_new(const u16 __user *arg);
void vt_user_map_changed(void);

int unimap_clear(struct vc_record *vc);
int unimap_set(struct vc_record *vc, u16 count, const struct unipair __user *list);
int unimap_get(struct vc_record *vc, u16 count, u16 __user *countp, struct unipair __user *list);
int unimap_insert(struct unimap_table *map, u32 ucs, u16 glyph);
void unimap_build_inverse(struct vc_record *vc, struct unimap_table *map, int m);
void unimap_build_inverse_unicode(struct unimap_table *map);
// The inverse tables' room made now (as the builds above), their contents
// at their first read.
void unimap_inverse_due(struct unimap_table *map, unsigned int tables);
#define UNIMAP_INVERSE_UNICODE 4
void unimap_release(struct unimap_table *map);
int con_set_default_unimap(struct vc_record *vc);
int con_copy_unimap(struct vc_record *dst, struct vc_record *src);
void unimap_free(struct vc_record *vc);
void unimap_protect(struct vc_record *vc, int readonly);
void unimap_init_all(void);

}
