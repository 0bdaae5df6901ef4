// include/orvane/kbd_kern.h: the console keyboard and the character-set and
// Unicode maps. Keyboard tables are read from interrupt context and change
// without the console lock; the maps change under it.
#pragma once
#include <orvane/types.h>
#include <orvane/vt_kern.h>

extern "C" {
struct input_handler;
struct tasklet;
struct unipair;

// Per-console keyboard state, five bytes, fields from the top bit down.
struct kbd_state {
	u8 lockstate;
	u8 slockstate;
	u8 ledmode : 2, ledflagstate : 4, : 2;
	u8 default_ledflagstate : 4, kbdmode : 2, : 2;
	u8 modeflags : 5, : 3;
};
static_assert(sizeof(struct kbd_state) == 5);

constexpr u8 KBD_MODE_XLATE = 0;
constexpr u8 KBD_MODE_MEDIUMRAW = 1;
constexpr u8 KBD_MODE_RAW = 2;
constexpr u8 KBD_MODE_UNICODE = 3;
constexpr u8 KBD_LED_SCROLL = 0x1;
constexpr u8 KBD_LED_NUM = 0x2;
constexpr u8 KBD_LED_CAPS = 0x4;
constexpr u8 KBD_LED_KANA = 0x8;

extern struct kbd_state kbd_table[MAX_NR_CONSOLES];
extern struct input_handler kbd_input_handler;
extern struct tasklet kbd_led_tasklet;
// Schedules kbd_led_tasklet.
void kbd_schedule_leds(void);
void kd_mksound(unsigned int hz, unsigned int ticks);
void kbd_set_led_mode(int state, unsigned int value);
u8 kbd_led_state(void);
struct kbd_repeat;
int kbd_set_repeat(struct kbd_repeat *rep);
int kbd_read_keycode(unsigned int scancode);
int kbd_write_keycode(unsigned int scancode, unsigned int keycode);
void kbd_recompute_shift(void);
int register_keyboard_notifier(struct notifier *nb);
int unregister_keyboard_notifier(struct notifier *nb);
int kbd_start_up(void);

// Character-set and Unicode maps.
u16 *vt_select_charset_map(int map, struct vc_record *vc);
int unimap_lookup(struct vc_record *vc, u32 cp);
int unimap_to_8bit(u32 cp);
u32 unimap_from_8bit(u8 c);
u16 inverse_translate(struct vc_record *vc, int glyph, int use_unicode);
int vt_get_user_map_old(unsigned char __user *arg);
int vt_set_user_map_old(const unsigned char __user *arg);
int vt_get_user_map_new(u16 __user *arg);
int vt_set_user_map_new(const u16 __user *arg);
void vt_user_map_changed(void);
int unimap_clear(struct vc_record *vc);
int unimap_set(struct vc_record *vc, u16 count, const struct unipair __user *pairs);
int unimap_get(struct vc_record *vc, u16 count, u16 __user *ucount, struct unipair __user *pairs);
int con_set_default_unimap(struct vc_record *vc);
int con_copy_unimap(struct vc_record *dst, struct vc_record *src);
void unimap_free(struct vc_record *vc);
void unimap_protect(struct vc_record *vc, int rdonly);
void unimap_init_all(void);
}
