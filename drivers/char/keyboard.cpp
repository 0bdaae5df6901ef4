// drivers/char/keyboard.cpp: the console keyboard. An input handler turns
// key events into input of the foreground console's terminal, through the
// key maps in translate and Unicode modes, as scan or key codes in the raw
// modes; it also drives the keyboards' LEDs, tone and repeat rate.
#include <orvane/kbd_kern.h>
#include <orvane/abi/kd.h>
#include <orvane/errno.h>
#include <orvane/extable.h>
#include <orvane/input.h>
#include <orvane/interrupt.h>
#include <orvane/irq_regs.h>
#include <orvane/jiffies.h>
#include <orvane/list.h>
#include <orvane/mm.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/reboot.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/sysrq.h>
#include <orvane/timer.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>
#include <orvane/workqueue.h>

extern "C" {

// Turns input events into bytes for the foreground console's terminal. kbd_input_event hands keys
// to kbd_process_key, which deals with SysRq and the raw modes, picks a key map from the modifier
// state and calls the k_handler entry for the keysym's type. Characters pass through the dead-key
// state before kbd_queue_char encodes them. Handlers only change LED flags; a tasklet sends them
// to the devices. The device list is walked under kbd_handles_lock. kbd_start_up sets up state and
// timer before it registers the handler, since events can follow from then on.
struct kbd_state kbd_table[MAX_NR_CONSOLES];
// Set by kbd_process_key before a handler runs; the handlers read modes and flags through it.
struct kbd_state *kbd_current = &kbd_table[0];

const u8 kbd_type_limits[16] = {255, 255, 19, 19, 5, 255, 3, 8, 255, 25, 8, 255, 8, 255, 10, 0};

u32 kbd_shift_state;
// Keys held per modifier, so that letting go of one of two Shift keys leaves Shift on.
u8 kbd_shift_count[9];
// The accent waiting for its base character, 0 for none.
u32 kbd_dead_pending;
bool kbd_dead_next;
// The number being typed by k_ascii keys, -1 for none. k_shift delivers it when the modifier is
// released.
int kbd_ascii_acc = -1;
bool kbd_repeat_flag;
// 0xff means that no LED state has been sent yet, which makes the first kbd_led_work run send one.
u8 kbd_led_shown = 0xff;
u8 kbd_led_ioctl;

// In milliseconds; 0 makes k_brl commit a chord at the first release instead of timing the
// releases.
unsigned brl_timeout = 300;
unsigned brl_nbchords = 1;
module_param_named(brl_timeout, "keyboard.brl_timeout", brl_timeout, uint, 0644);
module_param_named(brl_nbchords, "keyboard.brl_nbchords", brl_nbchords, uint, 0644);

constinit ATOMIC_NOTIFIER_HEAD(kbd_notifier_chain);

// Disabled until the start-up enables it.
struct tasklet kbd_led_tasklet = {nullptr, 0, {1}, kbd_led_work, 0};

void fn_sak(struct vc_record *) { schedule_work(&vc_cons[fg_console].sak_work); }

}

namespace {

constexpr unsigned KEY_ALT_LEFT = 56;
constexpr unsigned KEY_ALT_RIGHT = 100;
constexpr unsigned KEY_SYSRQ_CODE = 99;
constexpr unsigned KEY_PAUSE_CODE = 119;
constexpr unsigned KEY_HANGEUL_CODE = 122;
constexpr unsigned KEY_HANJA_CODE = 123;
constexpr unsigned KBD_KEYS_DOWN = 768;
constexpr u32 BRL_BLANK = 0x2800;

// One bit for each key held: key 100 is bit 4 of word 3. kbd_recompute_shift rebuilds the
// modifiers from it.
u32 kbd_keys_down[KBD_KEYS_DOWN / 32];

// SysRq: the alt key held (0 none), SysRq down, and the alt key that ends it.
unsigned sysrq_alt;
bool sysrq_down;
unsigned sysrq_alt_use;

struct {
	// Dots held now, the chord taken at a release, and the dots gathered over several chords until
	// brl_nbchords is reached.
	u32 pressed, committing, committed;
	u32 release_start;
	unsigned chords;
} brl;

struct {
	spinlock_t lock;
	struct pid *pid;
	int sig;
} kbd_spawn_target = {__SPIN_LOCK_UNLOCKED(kbd_spawn_target.lock), nullptr, 0};

// Our handles, newest first: the LED tasklet, the sound and the repeat-rate
// calls walk them in any context.
struct kbd_handle {
	struct input_handle handle;
	struct list_head node;
};
LIST_HEAD(kbd_handles);
DEFINE_SPINLOCK(kbd_handles_lock);

struct timer kd_mksound_timer;
// Keeps kd_mksound from touching its timer before kbd_start_up has set it up.
bool kbd_started;

inline bool kbd_raw_mode(const struct kbd_state *kb)
{
	return kb->kbdmode == KBD_MODE_RAW || kb->kbdmode == KBD_MODE_MEDIUMRAW;
}

int kbd_notify(unsigned long event, struct kbd_notify_param *param)
{
	return atomic_notifier_call_chain(&kbd_notifier_chain, event, param);
}

// ---- Output into the terminal ----

void kbd_put(struct tty *tty, u8 ch)
{
	if (tty)
		tty_insert_flip_char(tty, ch, TTY_NORMAL);
}

// Inserted bytes are handed on only by a push, so a sequence is put in whole and pushed once.
void kbd_push(struct tty *tty)
{
	if (tty)
		tty_flip_buffer_push(tty);
}

void kbd_queue_byte(struct vc_record *vc, u8 ch)
{
	kbd_put(vc->tty, ch);
	kbd_push(vc->tty);
}

void kbd_queue_string(struct vc_record *vc, const char *s)
{
	while (*s)
		kbd_put(vc->tty, (u8)*s++);
	kbd_push(vc->tty);
}

// Invalid code points return before a byte is put. U+20AC, for example, takes the three-byte
// branch and gives 0xe2 0x82 0xac.
void kbd_queue_utf8(struct vc_record *vc, u32 c)
{
	struct tty *tty = vc->tty;
	if (c < 0x80) {
		kbd_put(tty, (u8)c);
	} else if (c < 0x800) {
		kbd_put(tty, (u8)(0xc0 | c >> 6));
		kbd_put(tty, (u8)(0x80 | (c & 0x3f)));
	} else if (c < 0x10000) {
		// Surrogates and U+FFFF are no characters.
		if ((c >= 0xd800 && c < 0xe000) || c == 0xffff)
			return;
		kbd_put(tty, (u8)(0xe0 | c >> 12));
		kbd_put(tty, (u8)(0x80 | ((c >> 6) & 0x3f)));
		kbd_put(tty, (u8)(0x80 | (c & 0x3f)));
	} else if (c < 0x110000) {
		kbd_put(tty, (u8)(0xf0 | c >> 18));
		kbd_put(tty, (u8)(0x80 | ((c >> 12) & 0x3f)));
		kbd_put(tty, (u8)(0x80 | ((c >> 6) & 0x3f)));
		kbd_put(tty, (u8)(0x80 | (c & 0x3f)));
	} else {
		return;
	}
	kbd_push(tty);
}

// A character in the console's keyboard encoding: UTF-8 in Unicode mode,
// else its byte in the 8-bit set when it has one.
void kbd_queue_char(struct vc_record *vc, u32 c)
{
	if (kbd_current->kbdmode == KBD_MODE_UNICODE) {
		kbd_queue_utf8(vc, c);
		return;
	}
	int b = unimap_to_8bit(c);
	if (b != -1)
		kbd_queue_byte(vc, (u8)b);
}

// ESC, then 'O' in application mode else '[', then the final byte.
void kbd_applkey(struct vc_record *vc, char key, bool app)
{
	char s[4] = {'\033', app ? 'O' : '[', key, 0};
	kbd_queue_string(vc, s);
}

// ---- Dead keys and Unicode delivery ----

u32 kbd_apply_dead(struct vc_record *vc, u32 ch)
{
	u32 d = kbd_dead_pending;
	kbd_dead_pending = 0;
	// Two Braille patterns merge their dots: 0x2801 and 0x2802 give 0x2803.
	if ((d & ~0xffu) == BRL_BLANK && (ch & ~0xffu) == BRL_BLANK)
		return d | ch;
	for (unsigned i = 0; i < kbd_accent_count; i++)
		if (kbd_accents[i].dead == d && kbd_accents[i].base == ch)
			return kbd_accents[i].result;
	// A space, a blank pattern or the same accent again yields the accent by itself.
	if (ch == ' ' || ch == BRL_BLANK || ch == d)
		return d;
	// No composition exists, so the accent goes out first and the caller deals with ch after it.
	kbd_queue_char(vc, d);
	return ch;
}

void kbd_unicode_key(struct vc_record *vc, u32 value, bool up)
{
	if (up)
		return;
	if (kbd_dead_pending)
		value = kbd_apply_dead(vc, value);
	// The key after compose is held back as a dead key. With compose, an apostrophe and then e,
	// the apostrophe waits here and the e is combined with it on the next call.
	if (kbd_dead_next) {
		kbd_dead_next = false;
		kbd_dead_pending = value;
		return;
	}
	kbd_queue_char(vc, value);
}

void kbd_dead_unicode(struct vc_record *vc, u32 value, bool up)
{
	if (up)
		return;
	// A second dead key combines with the first, and the result waits in turn.
	kbd_dead_pending = kbd_dead_pending ? kbd_apply_dead(vc, value) : value;
}

// ---- Special functions (type 2) ----

void fn_null(struct vc_record *) { kbd_recompute_shift(); }

void fn_enter(struct vc_record *vc)
{
	// A waiting accent is sent before the line ends, so it is neither lost nor applied to the next
	// line.
	if (kbd_dead_pending) {
		kbd_queue_char(vc, kbd_dead_pending);
		kbd_dead_pending = 0;
	}
	kbd_queue_byte(vc, 13);
	if (kbd_current->modeflags & (1u << KBD_F_CRLF))
		kbd_queue_byte(vc, 10);
}

void fn_show_ptregs(struct vc_record *)
{
	if (__irq_regs)
		show_regs(__irq_regs);
}

void fn_show_mem(struct vc_record *) { mem_summary_print(); }

void fn_show_state(struct vc_record *) { task_state_dump_filtered(0); }

void fn_send_intr(struct vc_record *vc)
{
	if (!vc->tty)
		return;
	tty_insert_flip_char(vc->tty, 0, TTY_BREAK);
	kbd_push(vc->tty);
}

void fn_lastcons(struct vc_record *) { vt_request_switch(vt_last_console); }

void fn_caps_toggle(struct vc_record *)
{
	// Auto-repeat would otherwise flip the lock for as long as the key is held.
	if (!kbd_repeat_flag)
		kbd_current->ledflagstate ^= KBD_LED_CAPS;
}

void fn_bare_num(struct vc_record *)
{
	if (!kbd_repeat_flag)
		kbd_current->ledflagstate ^= KBD_LED_NUM;
}

void fn_num(struct vc_record *vc)
{
	if (kbd_current->modeflags & (1u << KBD_F_APPKEYPAD))
		kbd_applkey(vc, 'P', true);
	else
		fn_bare_num(vc);
}

void fn_hold(struct vc_record *vc)
{
	struct tty *tty = vc->tty;
	if (kbd_repeat_flag || !tty)
		return;
	if (tty->stopped)
		start_tty(tty);
	else
		stop_tty(tty);
}

void fn_scroll_forw(struct vc_record *vc) { vt_scroll_forward(vc, 0); }

void fn_scroll_back(struct vc_record *vc) { vt_scroll_back(vc, 0); }

void fn_boot_it(struct vc_record *) { ctrl_alt_del_request(); }

void fn_caps_on(struct vc_record *)
{
	if (!kbd_repeat_flag)
		kbd_current->ledflagstate |= KBD_LED_CAPS;
}

void fn_compose(struct vc_record *) { kbd_dead_next = true; }

// Previous or next allocated console, from the pending target if any.
void kbd_step_console(int step)
{
	// Starting from a switch still pending lets quick presses add up: with console 0 shown and 1
	// requested, the next step goes to 2. Coming back round to the start means there is no other
	// console, and no switch is made.
	int from = vt_wanted_console >= 0 ? vt_wanted_console : fg_console;
	int i = from;
	do {
		i += step;
		if (i < 0)
			i = MAX_NR_CONSOLES - 1;
		else if (i >= MAX_NR_CONSOLES)
			i = 0;
	} while (i != from && !vc_cons_allocated((unsigned)i));
	if (i != from)
		vt_request_switch(i);
}

void fn_dec_console(struct vc_record *) { kbd_step_console(-1); }

void fn_inc_console(struct vc_record *) { kbd_step_console(1); }

void fn_spawn_con(struct vc_record *)
{
	spin_irqsave_guard guard(&kbd_spawn_target.lock);
	// A non-zero result means the signal could not be sent, so the reference to that process is
	// given up.
	if (kbd_spawn_target.pid && kill_pid(kbd_spawn_target.pid, kbd_spawn_target.sig, 1)) {
		put_pid(kbd_spawn_target.pid);
		kbd_spawn_target.pid = nullptr;
	}
}

using fn_handler_t = void (*)(struct vc_record *);
// Indexed by the low byte of a type 2 keysym. The order is fixed by the key maps, and k_spec
// checks for 20 entries and for fn_sak at 15.
constinit const fn_handler_t fn_handler[20] = {
	fn_null,	fn_enter,	fn_show_ptregs, fn_show_mem,	fn_show_state,
	fn_send_intr,	fn_lastcons,	fn_caps_toggle, fn_num,		fn_hold,
	fn_scroll_forw, fn_scroll_back, fn_boot_it,	fn_caps_on,	fn_compose,
	fn_sak,		fn_dec_console, fn_inc_console, fn_spawn_con,	fn_bare_num,
};

// ---- Key handlers, by type ----

void k_self(struct vc_record *vc, u8 v, bool up) { kbd_unicode_key(vc, unimap_from_8bit(v), up); }

void k_fn(struct vc_record *vc, u8 v, bool up)
{
	if (!up && kbd_func_strings[v])
		kbd_queue_string(vc, kbd_func_strings[v]);
}

void k_spec(struct vc_record *vc, u8 v, bool up)
{
	if (up || v >= 20)
		return;
	// In the raw modes only the secure-attention key acts.
	if (kbd_raw_mode(kbd_current) && v != 15)
		return;
	fn_handler[v](vc);
}

void k_cur(struct vc_record *vc, u8 v, bool up)
{
	// The final bytes for down, left, right and up, in that order. Up gives ESC [ A, or ESC O A in
	// application mode.
	static const char cur_chars[] = "BDCA";
	if (up || v > 3)
		return;
	kbd_applkey(vc, cur_chars[v], kbd_current->modeflags & (1u << KBD_F_APPCURSOR));
}

void k_pad(struct vc_record *vc, u8 v, bool up)
{
	static const char pad_chars[] = "0123456789+-*/\015,.?()";
	static const char app_map[] = "pqrstuvwxylSRQMnnmPQS";
	if (up || v > 19)
		return;
	// Holding Shift suspends the application keypad, so the keys give digits or editing functions
	// meanwhile.
	if ((kbd_current->modeflags & (1u << KBD_F_APPKEYPAD)) && !(kbd_shift_state & (1u << KG_SHIFT))) {
		kbd_applkey(vc, app_map[v], true);
		return;
	}
	if (!(kbd_current->ledflagstate & KBD_LED_NUM)) {
		// Without num lock the digits are the editing keys and the arrows
		// (a function key, or a cursor key where fn_of is -1), 5 is the
		// keypad's middle and the comma and point are one editing key.
		static const s8 fn_of[10] = {21, 23, -1, 25, -1, -1, -1, 20, -1, 24};
		static const u8 cur_of[10] = {0, 0, 0, 0, 1, 0, 2, 0, 3, 0};
		if (v == 15 || v == 16) {
			k_fn(vc, 22, false);
			return;
		}
		if (v == 5) {
			kbd_applkey(vc, 'G', kbd_current->modeflags & (1u << KBD_F_APPKEYPAD));
			return;
		}
		if (v < 10) {
			// Key 1 sends function string 23; key 8 has -1 here, so cur_of gives 3, the up arrow.
			if (fn_of[v] >= 0)
				k_fn(vc, (u8)fn_of[v], false);
			else
				k_cur(vc, cur_of[v], false);
			return;
		}
	}
	kbd_queue_byte(vc, (u8)pad_chars[v]);
	if (v == 14 && (kbd_current->modeflags & (1u << KBD_F_CRLF)))
		kbd_queue_byte(vc, 10);
}

void k_dead(struct vc_record *vc, u8 v, bool up)
{
	static const u8 accent_chars[6] = {'`', '\'', '^', '~', '"', ','};
	if (v < 6)
		kbd_dead_unicode(vc, accent_chars[v], up);
}

void k_cons(struct vc_record *, u8 v, bool up)
{
	if (!up)
		vt_request_switch(v);
}

void k_shift(struct vc_record *vc, u8 v, bool up)
{
	// A repeat is not a new press and must not raise the count again.
	if (kbd_repeat_flag || v > KG_CAPSSHIFT)
		return;
	if (v == KG_CAPSSHIFT) {
		// Acts as Shift, and a press also turns caps lock off.
		v = KG_SHIFT;
		if (!up)
			kbd_current->ledflagstate &= ~KBD_LED_CAPS;
	}
	u32 old_state = kbd_shift_state;
	if (up) {
		// A release can find the count at zero after kbd_recompute_shift has rebuilt it, and must
		// not wrap it.
		if (kbd_shift_count[v])
			kbd_shift_count[v]--;
	} else {
		kbd_shift_count[v]++;
	}
	if (kbd_shift_count[v])
		kbd_shift_state |= 1u << v;
	else
		kbd_shift_state &= ~(1u << v);
	// Releasing the modifier ends a numeric entry.
	if (up && kbd_shift_state != old_state && kbd_ascii_acc != -1) {
		if (kbd_current->kbdmode == KBD_MODE_UNICODE)
			kbd_queue_utf8(vc, (u32)kbd_ascii_acc);
		else
			kbd_queue_byte(vc, (u8)kbd_ascii_acc);
		kbd_ascii_acc = -1;
	}
}

void k_meta(struct vc_record *vc, u8 v, bool up)
{
	if (up)
		return;
	// Meta is sent either as an ESC prefix or as the high bit: a is then ESC a or 0xe1.
	if (kbd_current->modeflags & (1u << KBD_F_META)) {
		kbd_put(vc->tty, '\033');
		kbd_queue_byte(vc, v);
	} else {
		kbd_queue_byte(vc, v | 0x80);
	}
}

void k_ascii(struct vc_record *, u8 v, bool up)
{
	if (up || v > 25)
		return;
	u32 base = 10;
	// Values 10 to 25 are hexadecimal digits 0 to 15. Decimal 6, 5 and hexadecimal 14, 11 (digits
	// 4 and 1) both make 65.
	if (v >= 10) {
		base = 16;
		v -= 10;
	}
	// Kept to 31 bits: a long run of digits wraps instead of overflowing.
	u32 acc = kbd_ascii_acc == -1 ? v : (u32)kbd_ascii_acc * base + v;
	kbd_ascii_acc = (int)(acc & 0x7fffffff);
}

void k_lock(struct vc_record *, u8 v, bool up)
{
	if (up || kbd_repeat_flag || v > 7)
		return;
	kbd_current->lockstate ^= (u8)(1u << v);
}

// Not reached from kbd_process_key, which turns KT_LETTER into KT_LATIN before it calls a handler.
void k_lowercase(struct vc_record *, u8, bool)
{
	printk(KERN_ERR "keyboard.c: k_lowercase was called - impossible\n");
}

void k_slock(struct vc_record *vc, u8 v, bool up)
{
	// Works as a normal modifier while held, and also toggles a one-shot state that lasts until
	// another key is handled.
	k_shift(vc, v, up);
	if (up || kbd_repeat_flag || v > 7)
		return;
	kbd_current->slockstate ^= (u8)(1u << v);
	// If no key map exists for the combination, only this modifier is kept.
	if (!kbd_keymaps[kbd_current->lockstate ^ kbd_current->slockstate])
		kbd_current->slockstate = (u8)(1u << v);
}

void k_dead2(struct vc_record *vc, u8 v, bool up) { kbd_dead_unicode(vc, v, up); }

void kbd_brl_commit(struct vc_record *vc, u32 pattern)
{
	// With no chord count the pattern becomes a dead key, so that the following ones merge into it
	// in kbd_apply_dead.
	if (!brl_nbchords) {
		kbd_dead_unicode(vc, BRL_BLANK | pattern, false);
		return;
	}
	brl.committed |= pattern;
	brl.chords++;
	if (brl.chords >= brl_nbchords) {
		kbd_unicode_key(vc, BRL_BLANK | brl.committed, false);
		brl.committed = 0;
		brl.chords = 0;
	}
}

void k_brl(struct vc_record *vc, u8 v, bool up)
{
	if (kbd_current->kbdmode != KBD_MODE_UNICODE) {
		if (!up)
			printk("keyboard mode must be unicode for braille patterns\n");
		return;
	}
	if (!v) {
		kbd_unicode_key(vc, BRL_BLANK, up);
		return;
	}
	if (v > 8)
		return;
	// Dots 1, 2 and 4 set bits 0, 1 and 3, which makes 0x0b and so U+280B.
	u32 dot = 1u << (v - 1);
	if (!up) {
		brl.pressed |= dot;
		if (!brl_timeout)
			brl.committing = brl.pressed;
	} else if (brl_timeout) {
		// The first release records the chord. Releases within the timeout belong to it; a later
		// one starts again with the dots still held. At 300 ms, dots 1 and 2 let go 100 ms apart
		// give both, but 500 ms apart only the last one.
		if (!brl.committing || time_after(jiffies, brl.release_start + msecs_to_jiffies(brl_timeout))) {
			brl.committing = brl.pressed;
			brl.release_start = jiffies;
		}
		brl.pressed &= ~dot;
		if (!brl.pressed && brl.committing) {
			kbd_brl_commit(vc, brl.committing);
			brl.committing = 0;
		}
	} else {
		// The first release sends the chord and clears it, so the releases that follow send
		// nothing.
		if (brl.committing) {
			kbd_brl_commit(vc, brl.committing);
			brl.committing = 0;
		}
		brl.pressed &= ~dot;
	}
}

void k_ignore(struct vc_record *, u8, bool) {}

using k_handler_t = void (*)(struct vc_record *, u8, bool);
// Indexed by keysym type. The 16 entries cover the whole range, as a 16-bit keysym of 0xf000 or
// more gives 0 to 15.
constinit const k_handler_t k_handler[16] = {
	k_self, k_fn,	 k_spec,      k_pad,   k_dead,	 k_cons, k_cur, k_shift,
	k_meta, k_ascii, k_lock,      k_lowercase, k_slock, k_dead2, k_brl, k_ignore,
};

// ---- Raw modes ----

// Scan codes of the PC keyboard for a key; -1 when there are none.
int kbd_emulate_raw(struct vc_record *vc, unsigned keycode, u8 up_flag)
{
	struct tty *tty = vc->tty;
	switch (keycode) {
	case KEY_PAUSE_CODE:
		// Pause is three bytes, 0xe1 0x1d 0x45, and 0xe1 0x9d 0xc5 on release.
		kbd_put(tty, 0xe1);
		kbd_put(tty, 0x1d | up_flag);
		kbd_put(tty, 0x45 | up_flag);
		break;
	case KEY_HANGEUL_CODE:
		// These two keys send a byte on the press only.
		if (!up_flag)
			kbd_put(tty, 0xf2);
		break;
	case KEY_HANJA_CODE:
		if (!up_flag)
			kbd_put(tty, 0xf1);
		break;
	case KEY_SYSRQ_CODE:
		if (sysrq_alt) {
			kbd_put(tty, 0x54 | up_flag);
		} else {
			kbd_put(tty, 0xe0);
			kbd_put(tty, 0x2a | up_flag);
			kbd_put(tty, 0xe0);
			kbd_put(tty, 0x37 | up_flag);
		}
		break;
	default: {
		if (keycode > 255 || !kbd_pc_scancodes[keycode]) {
			kbd_push(tty);
			return -1;
		}
		u16 code = kbd_pc_scancodes[keycode];
		// Bit 0x100 asks for the 0xe0 prefix: 0x11d is sent as 0xe0 0x1d, and as 0xe0 0x9d on
		// release.
		if (code & 0x100)
			kbd_put(tty, 0xe0);
		kbd_put(tty, (u8)((code & 0x7f) | up_flag));
		break;
	}
	}
	kbd_push(tty);
	return 0;
}

bool kbd_is_raw_device(const struct input_dev *dev)
{
	// Such a device delivers its scan codes itself as MSC_RAW events, so kbd_process_key must not
	// emulate them as well.
	return input_test_bit(EV_MSC, dev->evbit) && input_test_bit(MSC_RAW, dev->mscbit) &&
	       dev->id.bustype == BUS_I8042 && dev->id.vendor == 1 && dev->id.product == 1;
}

// ---- LEDs, sound, handles ----

void kbd_send_leds(struct input_handle *handle, u8 leds)
{
	input_inject_event(handle, EV_LED, LED_SCROLLL, !!(leds & KBD_LED_SCROLL));
	input_inject_event(handle, EV_LED, LED_NUML, !!(leds & KBD_LED_NUM));
	input_inject_event(handle, EV_LED, LED_CAPSL, !!(leds & KBD_LED_CAPS));
	input_inject_event(handle, EV_SYN, SYN_REPORT, 0);
}

void kbd_sound_off(unsigned long)
{
	spin_irqsave_guard guard(&kbd_handles_lock);
	struct kbd_handle *kh;
	list_for_each_entry(kh, &kbd_handles, node) {
		struct input_dev *dev = kh->handle.dev;
		if (!input_test_bit(EV_SND, dev->evbit))
			continue;
		if (input_test_bit(SND_TONE, dev->sndbit))
			input_inject_event(&kh->handle, EV_SND, SND_TONE, 0);
		if (input_test_bit(SND_BELL, dev->sndbit))
			input_inject_event(&kh->handle, EV_SND, SND_BELL, 0);
	}
}

// Sound devices match too, even without keys, since kd_mksound needs them on the list. The empty
// entry ends the table.
constinit const struct input_device_id kbd_ids[] = {
	{.evbit = {1u << EV_KEY}, .driver_info = 1},
	{.evbit = {1u << EV_SND}, .driver_info = 1},
	{},
};

} // namespace

extern "C" {

struct input_handler kbd_input_handler = {
	.event = kbd_input_event,
	.connect = kbd_input_connect,
	.disconnect = kbd_input_disconnect,
	.start = kbd_input_start,
	.name = "kbd",
	.id_table = kbd_ids,
};

void kbd_process_key(unsigned keycode, int down, bool raw_device)
{
	struct vc_record *vc = vc_cons[fg_console].d;
	if (!vc)
		return;
	struct tty *tty = vc->tty;
	if (tty && !tty->driver_data)
		tty->driver_data = vc;
	struct kbd_state *kb = &kbd_table[fg_console];
	kbd_current = kb;

	// Updated before the raw emulation, which picks the SysRq scan code by it.
	if (keycode == KEY_ALT_LEFT || keycode == KEY_ALT_RIGHT)
		sysrq_alt = down ? keycode : 0;
	// The value is 0 for a release, 1 for a press and 2 for a repeat.
	kbd_repeat_flag = down == 2;
	bool up = !down;
	u8 up_flag = up ? 0x80 : 0;
	bool raw_mode = kb->kbdmode == KBD_MODE_RAW;

	// Done ahead of the SysRq handling, whose early returns would otherwise hide those keys from a
	// raw reader.
	if (raw_mode && !raw_device && kbd_emulate_raw(vc, keycode, up_flag) && keycode < 256 &&
	    printk_ratelimit())
		printk(KERN_WARNING "keyboard.c: can't emulate rawmode for keycode %d\n", keycode);

	// SysRq counts only when pressed with Alt held. It stays on until that Alt key is released, so
	// SysRq itself may be let go before the command key.
	if (keycode == KEY_SYSRQ_CODE && (sysrq_down || (down == 1 && sysrq_alt))) {
		sysrq_down = true;
		sysrq_alt_use = sysrq_alt;
		return;
	}
	if (sysrq_down && up && keycode == sysrq_alt_use)
		sysrq_down = false;
	if (sysrq_down && down && !kbd_repeat_flag) {
		handle_sysrq(keycode < KBD_KEYS_DOWN ? kbd_sysrq_chars[keycode] : 0, tty);
		return;
	}

	if (kb->kbdmode == KBD_MODE_MEDIUMRAW) {
		if (keycode < 128) {
			kbd_put(tty, (u8)(keycode | up_flag));
		} else {
			// Three bytes for large codes: key 300 gives 0x00 0x82 0xac when pressed, and 0x80
			// first when released.
			kbd_put(tty, up_flag);
			kbd_put(tty, (u8)((keycode >> 7) | 0x80));
			kbd_put(tty, (u8)(keycode | 0x80));
		}
		kbd_push(tty);
		// From here on only the modifiers and the secure-attention key act.
		raw_mode = true;
	}

	// Recorded in the raw modes as well, so the modifiers can be worked out from the keys actually
	// held.
	if (keycode < KBD_KEYS_DOWN) {
		if (down)
			kbd_keys_down[keycode / 32] |= 1u << (keycode % 32);
		else
			kbd_keys_down[keycode / 32] &= ~(1u << (keycode % 32));
	}

	// With echo off, repeats are also dropped while the terminal still has characters waiting, so
	// that they do not pile up behind a slow program.
	if (kbd_repeat_flag &&
	    (!(kb->modeflags & (1u << KBD_F_REPEAT)) ||
	     (tty && !(tty->termios->c_lflag & ECHO) && tty_chars_in_buffer(tty))))
		return;

	// The locks are exclusive-ored in: Shift held while Shift is locked cancels out and selects
	// the plain map.
	u32 shift_final = ((kbd_shift_state | kb->slockstate) ^ kb->lockstate) & 0xff;
	struct kbd_notify_param param = {vc, down, (int)shift_final, kb->ledflagstate, keycode};
	u16 *map = kbd_keymaps[shift_final];
	int rc = kbd_notify(KBN_KEYCODE, &param);
	if (rc == NOTIFY_STOP || !map) {
		kbd_notify(KBN_UNBOUND_KEYCODE, &param);
		// With no map to use, the modifiers are rebuilt from the held keys and the one-shot state
		// is dropped, so no stale combination remains.
		kbd_recompute_shift();
		kb->slockstate = 0;
		return;
	}

	u32 keysym;
	if (keycode < KBD_NR_KEYS)
		keysym = map[keycode];
	else if (keycode >= 0x1f1 && keycode <= 0x1f8)
		keysym = KBD_VALUE(KT_BRL, keycode - 0x1f0);
	else
		return;

	// Below 0xf000 a keysym is a Unicode character and has no type. It is delivered on press or
	// repeat, not on release.
	if (keysym < 0xf000) {
		param.value = keysym;
		rc = kbd_notify(KBN_UNICODE, &param);
		if (rc != NOTIFY_STOP && down && !raw_mode)
			kbd_unicode_key(vc, keysym, false);
		return;
	}

	// 0xf201 splits into type 2 and value 1, so k_spec runs fn_enter.
	u8 type = (u8)((keysym >> 8) - 0xf0);
	if (type == KT_LETTER) {
		type = KT_LATIN;
		if (kb->ledflagstate & KBD_LED_CAPS) {
			// Caps lock flips Shift for letters only, so Shift with caps lock gives the unshifted
			// letter.
			u16 *other = kbd_keymaps[shift_final ^ (1u << KG_SHIFT)];
			if (other)
				keysym = other[keycode];
		}
	}
	param.value = keysym;
	rc = kbd_notify(KBN_KEYSYM, &param);
	if (rc == NOTIFY_STOP)
		return;
	if (raw_mode && type != KT_SPEC && type != KT_SHIFT)
		return;
	k_handler[type](vc, (u8)(keysym & 0xff), up);
	// Read again because the handler may have changed the lock flags.
	param.ledstate = kb->ledflagstate;
	kbd_notify(KBN_POST_KEYSYM, &param);
	if (type != KT_SLOCK)
		kb->slockstate = 0;
}

void kbd_recompute_shift(void)
{
	kbd_shift_state = 0;
	for (auto &c : kbd_shift_count)
		c = 0;
	for (unsigned k = 0; k < KBD_NR_KEYS; k++) {
		if (!(kbd_keys_down[k / 32] & (1u << (k % 32))))
			continue;
		// Only the plain map is consulted, so the result does not depend on the modifiers being
		// rebuilt.
		u16 sym = kbd_keymaps[0][k];
		if (sym < 0xf000)
			continue;
		u8 type = (u8)((sym >> 8) - 0xf0);
		if (type != KT_SHIFT && type != KT_SLOCK)
			continue;
		u8 v = sym & 0xff;
		if (v == KG_CAPSSHIFT)
			v = KG_SHIFT;
		if (v > KG_CAPSSHIFT)
			continue;
		kbd_shift_count[v]++;
		kbd_shift_state |= 1u << v;
	}
}

void kbd_led_work(unsigned long)
{
	struct kbd_state *kb = &kbd_table[fg_console];
	u8 leds = kb->ledmode == KBD_LEDS_IOCTL ? kbd_led_ioctl : kb->ledflagstate;
	// This tasklet is scheduled on every input event, so an unchanged state must cost nothing at
	// the devices.
	if (leds == kbd_led_shown)
		return;
	{
		spin_irqsave_guard guard(&kbd_handles_lock);
		struct kbd_handle *kh;
		list_for_each_entry(kh, &kbd_handles, node)
			kbd_send_leds(&kh->handle, leds);
	}
	kbd_led_shown = leds;
}

void kbd_schedule_leds(void) { tasklet_schedule(&kbd_led_tasklet); }

void kbd_set_led_mode(int console, unsigned int value)
{
	if (console < 0 || console >= MAX_NR_CONSOLES)
		return;
	struct kbd_state *kb = &kbd_table[console];
	// Values 0 to 7 set the LEDs directly; a larger one gives them back to the lock flags. The
	// value is common to the consoles, while the mode is set per console.
	if (value <= 7) {
		kbd_led_ioctl = (u8)value;
		kb->ledmode = KBD_LEDS_IOCTL;
	} else {
		kb->ledmode = KBD_LEDS_FLAGS;
	}
	kbd_schedule_leds();
}

u8 kbd_led_state(void) { return kbd_led_shown; }

void kbd_set_led_flag(unsigned console, u8 mask, bool on)
{
	if (console >= (unsigned)MAX_NR_CONSOLES)
		return;
	struct kbd_state *kb = &kbd_table[console];
	if (on)
		kb->ledflagstate |= mask;
	else
		kb->ledflagstate &= ~mask;
	kbd_schedule_leds();
}

void kd_mksound(unsigned int hz, unsigned int ticks)
{
	if (!kbd_started)
		return;
	// Otherwise the timer of an earlier tone could cut this one short.
	del_timer(&kd_mksound_timer);
	if (!hz) {
		kbd_sound_off(0);
		return;
	}
	{
		spin_irqsave_guard guard(&kbd_handles_lock);
		struct kbd_handle *kh;
		list_for_each_entry(kh, &kbd_handles, node) {
			struct input_dev *dev = kh->handle.dev;
			if (!input_test_bit(EV_SND, dev->evbit))
				continue;
			if (input_test_bit(SND_TONE, dev->sndbit))
				input_inject_event(&kh->handle, EV_SND, SND_TONE, (s32)hz);
			else if (input_test_bit(SND_BELL, dev->sndbit))
				input_inject_event(&kh->handle, EV_SND, SND_BELL, 1);
			// Only the newest sound device plays, although kbd_sound_off silences them all.
			break;
		}
	}
	// With ticks at 0 the sound lasts until another call stops it.
	if (ticks)
		mod_timer(&kd_mksound_timer, jiffies + ticks);
}

int kbd_set_repeat(struct kbd_repeat *rep)
{
	s32 delay = 0, period = 0;
	spin_irqsave_guard guard(&kbd_handles_lock);
	struct kbd_handle *kh;
	list_for_each_entry(kh, &kbd_handles, node) {
		struct input_dev *dev = kh->handle.dev;
		if (!input_test_bit(EV_REP, dev->evbit))
			continue;
		// Zero or negative values change nothing, so a caller can pass zeros just to read the
		// rates. What comes back is from the last repeating device on the list, or 0 without one.
		if (rep->delay > 0)
			input_inject_event(&kh->handle, EV_REP, REP_DELAY, rep->delay);
		if (rep->period > 0)
			input_inject_event(&kh->handle, EV_REP, REP_PERIOD, rep->period);
		delay = dev->rep[REP_DELAY];
		period = dev->rep[REP_PERIOD];
	}
	rep->delay = delay;
	rep->period = period;
	return 0;
}

int kbd_read_keycode(unsigned int scancode)
{
	int error = -ENODEV;
	spin_irqsave_guard guard(&kbd_handles_lock);
	struct kbd_handle *kh;
	list_for_each_entry(kh, &kbd_handles, node) {
		int keycode;
		// The first device that knows the scan code answers. With no device the result is -ENODEV,
		// otherwise the last error.
		error = input_get_keycode(kh->handle.dev, (int)scancode, &keycode);
		if (!error)
			return keycode;
	}
	return error;
}

int kbd_write_keycode(unsigned int scancode, unsigned int keycode)
{
	int error = -ENODEV;
	spin_irqsave_guard guard(&kbd_handles_lock);
	struct kbd_handle *kh;
	list_for_each_entry(kh, &kbd_handles, node) {
		error = input_set_keycode(kh->handle.dev, (int)scancode, (int)keycode);
		// Stops at the first failure; devices already changed keep the new code.
		if (error)
			break;
	}
	return error;
}

int register_keyboard_notifier(struct notifier *nb) { return atomic_notifier_chain_register(&kbd_notifier_chain, nb); }

int unregister_keyboard_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_unregister(&kbd_notifier_chain, nb);
}

int kbd_spawn_register(int signal)
{
	// The stored pid holds its own reference, given up when it is replaced or when fn_spawn_con
	// cannot signal it.
	struct pid *pid = get_pid(task_pid(current));
	struct pid *old;
	{
		spin_irqsave_guard guard(&kbd_spawn_target.lock);
		old = kbd_spawn_target.pid;
		kbd_spawn_target.pid = pid;
		kbd_spawn_target.sig = signal;
	}
	put_pid(old);
	return 0;
}

void kbd_input_event(struct input_handle *handle, u32 type, u32 code, s32 value)
{
	bool raw = kbd_is_raw_device(handle->dev);
	if (type == EV_MSC && code == MSC_RAW && raw && kbd_table[fg_console].kbdmode == KBD_MODE_RAW) {
		struct vc_record *vc = vc_cons[fg_console].d;
		if (vc)
			kbd_queue_byte(vc, (u8)value);
	}
	if (type == EV_KEY)
		kbd_process_key(code, value, raw);
	tasklet_schedule(&kbd_led_tasklet);
	vt_poke_pending = 1;
	vt_schedule_work();
}

int kbd_input_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *)
{
	unsigned i;
	for (i = 1; i < 0x100; i++)
		if (input_test_bit(i, dev->keybit))
			break;
	// Key codes 1 to 255 decide whether this is a keyboard; a device with neither those nor sound
	// is refused.
	if (i == 0x100 && !input_test_bit(EV_SND, dev->evbit))
		return -ENODEV;

	auto *kh = static_cast<struct kbd_handle *>(kzalloc(sizeof(struct kbd_handle), GFP_KERNEL));
	if (!kh)
		return -ENOMEM;
	kh->handle.dev = dev;
	kh->handle.handler = handler;
	kh->handle.name = "kbd";
	int error = input_register_handle(&kh->handle);
	if (error)
		goto err_free;
	{
		spin_irqsave_guard guard(&kbd_handles_lock);
		list_add(&kh->node, &kbd_handles);
	}
	// Opened only once it is on the list. The error labels undo the steps in reverse order.
	error = input_open_device(&kh->handle);
	if (error)
		goto err_unlink;
	return 0;

err_unlink:
	{
		spin_irqsave_guard guard(&kbd_handles_lock);
		list_del(&kh->node);
	}
	input_unregister_handle(&kh->handle);
err_free:
	kfree(kh);
	return error;
}

void kbd_input_disconnect(struct input_handle *handle)
{
	struct kbd_handle *kh = container_of(handle, struct kbd_handle, handle);
	// Closed and taken off the list before it is freed, so that neither an event nor a walk of the
	// list can reach freed memory.
	input_close_device(handle);
	{
		spin_irqsave_guard guard(&kbd_handles_lock);
		list_del(&kh->node);
	}
	input_unregister_handle(handle);
	kfree(kh);
}

void kbd_input_start(struct input_handle *handle)
{
	// Keeps kbd_led_work from running between the test and the sending, so a newly started
	// keyboard gets the LEDs that the others show.
	tasklet_disable(&kbd_led_tasklet);
	if (kbd_led_shown != 0xff)
		kbd_send_leds(handle, kbd_led_shown);
	tasklet_enable(&kbd_led_tasklet);
}

int kbd_start_up(void)
{
	for (auto &kb : kbd_table) {
		kb.lockstate = 0;
		kb.slockstate = 0;
		kb.ledmode = KBD_LEDS_FLAGS;
		kb.ledflagstate = 0;
		kb.default_ledflagstate = 0;
		kb.modeflags = (1u << KBD_F_REPEAT) | (1u << KBD_F_META);
		kb.kbdmode = default_utf8 ? KBD_MODE_UNICODE : KBD_MODE_XLATE;
	}
	setup_timer(&kd_mksound_timer, kbd_sound_off, 0);
	kbd_started = true;
	int error = input_register_handler(&kbd_input_handler);
	if (error)
		return error;
	// The tasklet starts out disabled. If registration fails it stays so; otherwise the first run
	// sends the cleared LED state.
	tasklet_enable(&kbd_led_tasklet);
	tasklet_schedule(&kbd_led_tasklet);
	return 0;
}

} // extern "C"
