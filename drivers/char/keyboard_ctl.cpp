// drivers/char/keyboard_ctl.cpp: the keyboard's controls: key-map entries,
// function-key strings, accent tables, modes and LED flags. They run in
// process context; the key path reads the same tables from interrupts
// without a lock, so every change that moves or frees memory is made with
// interrupts off and frees only afterwards.
#include <orvane/kbd_kern.h>
#include <orvane/abi/kd.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>

namespace {

// Serialises the controls among themselves.
DEFINE_MUTEX(kbd_ctl_mutex);

// Maps made by the controls (the start-up ones are static).
u32 kbd_map_allocated[KBD_MAX_MAPS / 32];
// The function-key buffer is the start-up one until a string outgrows it.
bool kbd_func_buf_allocated;

constexpr u16 KBD_SAK = KBD_VALUE(KT_SPEC, 15);

inline u8 kbd_value_type(unsigned v) { return (u8)(v >> 8); }

inline struct kbd_state *kbd_of(unsigned console)
{
	return console < (unsigned)MAX_NR_CONSOLES ? &kbd_table[console] : nullptr;
}

} // namespace

extern "C" {

int kbd_get_key_entry(unsigned console, unsigned map, unsigned key)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb || map >= KBD_MAX_MAPS || key >= KBD_NR_KEYS)
		return -EINVAL;
	u16 *m = kbd_keymaps[map];
	if (!m)
		return key ? K_HOLE : K_NOSUCHMAP;
	unsigned val = m[key] ^ 0xf000u;
	if (kb->kbdmode != KBD_MODE_UNICODE && kbd_value_type(val) >= 15)
		return K_HOLE;
	return (int)val;
}

int kbd_set_key_entry(unsigned console, unsigned map, unsigned key, unsigned value, int perm)
{
	struct kbd_state *kb = kbd_of(console);
	if (!perm)
		return -EPERM;
	if (!kb || map >= KBD_MAX_MAPS || key >= KBD_NR_KEYS || value > 0xffff)
		return -EINVAL;
	mutex_guard guard(&kbd_ctl_mutex);

	if (!key && value == K_NOSUCHMAP) {
		if (!map || !kbd_keymaps[map])
			return 0;
		u16 *old = kbd_keymaps[map];
		{
			irqsave_scope irqs;
			kbd_keymaps[map] = nullptr;
		}
		if (kbd_map_allocated[map / 32] & (1u << (map % 32))) {
			kbd_map_allocated[map / 32] &= ~(1u << (map % 32));
			kbd_keymap_count--;
			kfree(old);
		}
		return 0;
	}

	u8 type = kbd_value_type(value);
	if (type < 15) {
		if ((value & 0xff) > kbd_type_limits[type])
			return -EINVAL;
	} else if (kb->kbdmode != KBD_MODE_UNICODE) {
		return -EINVAL;
	}
	u16 stored = (u16)(value ^ 0xf000u);

	u16 *m = kbd_keymaps[map];
	if (!m) {
		if (kbd_keymap_count >= KBD_MAX_MAPS && !capable(CAP_SYS_RESOURCE))
			return -EPERM;
		m = static_cast<u16 *>(kmalloc(KBD_NR_KEYS * sizeof(u16), GFP_KERNEL));
		if (!m)
			return -ENOMEM;
		m[0] = KBD_ALLOCATED;
		for (unsigned i = 1; i < KBD_NR_KEYS; i++)
			m[i] = KBD_HOLE;
		{
			irqsave_scope irqs;
			kbd_keymaps[map] = m;
		}
		kbd_map_allocated[map / 32] |= 1u << (map % 32);
		kbd_keymap_count++;
	}

	u16 old = m[key];
	if (old == stored)
		return 0;
	if ((old == KBD_SAK || stored == KBD_SAK) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	m[key] = stored;
	auto modifier = [](u16 v) {
		return v >= 0xf000 && ((v >> 8) - 0xf0 == KT_SHIFT || (v >> 8) - 0xf0 == KT_SLOCK);
	};
	if (!map && (modifier(old) || modifier(stored)))
		kbd_recompute_shift();
	return 0;
}

int kbd_ctl_key_entry(unsigned int cmd, void __user *arg, int perm, unsigned console)
{
	auto *user = static_cast<struct kbentry __user *>(arg);
	struct kbentry e;
	if (copy_from_user(&e, user, sizeof(e)))
		return -EFAULT;
	if (cmd == KDGKBENT) {
		int val = kbd_get_key_entry(console, e.map, e.key);
		if (val < 0)
			return val;
		e.value = (u16)val;
		return copy_to_user(user, &e, sizeof(e)) ? -EFAULT : 0;
	}
	if (cmd == KDSKBENT)
		return kbd_set_key_entry(console, e.map, e.key, e.value, perm);
	return -EINVAL;
}

} // extern "C"

namespace {

int kbd_get_func_string(unsigned n, struct kbsentry __user *user)
{
	const char *p = kbd_func_strings[n];
	size_t len = p ? strlen(p) : 0;
	size_t copy = len < KBS_TEXT_SIZE - 1 ? len : KBS_TEXT_SIZE - 1;
	char nul = 0;
	if ((copy && copy_to_user(user->text, p, copy)) || copy_to_user(user->text + copy, &nul, 1))
		return -EFAULT;
	return len > copy ? -EOVERFLOW : 0;
}

// Strings stay packed in one buffer, in index order: string n sits just
// before the next defined string j, or at the end of the used part.
int kbd_set_func_string(unsigned n, const char *text)
{
	size_t newlen = strlen(text);
	char *q = kbd_func_strings[n];
	unsigned used = kbd_func_bufsize - kbd_func_free;
	char *first_free = kbd_func_buf + used;
	unsigned j = n + 1;
	while (j < KBD_NR_FUNC && !kbd_func_strings[j])
		j++;
	char *fj = j < KBD_NR_FUNC ? kbd_func_strings[j] : first_free;
	long delta = q ? (long)newlen - (long)strlen(q) : (long)newlen + 1;

	if (delta <= (long)kbd_func_free) {
		irqsave_scope irqs;
		if (delta)
			memmove(fj + delta, fj, (size_t)(first_free - fj));
		for (unsigned k = j; k < KBD_NR_FUNC; k++)
			if (kbd_func_strings[k])
				kbd_func_strings[k] += delta;
		if (!q)
			kbd_func_strings[n] = q = fj;
		memcpy(q, text, newlen + 1);
		kbd_func_free = (unsigned)((long)kbd_func_free - delta);
		return 0;
	}

	unsigned size = 256;
	while (size < used + delta)
		size *= 2;
	char *buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *old = kbd_func_buf;
	bool old_allocated = kbd_func_buf_allocated;
	{
		irqsave_scope irqs;
		char *at = q ? q : fj;
		size_t head = (size_t)(at - old);
		memcpy(buf, old, head);
		memcpy(buf + head, text, newlen + 1);
		memcpy(buf + head + newlen + 1, fj, (size_t)(first_free - fj));
		for (unsigned k = 0; k < KBD_NR_FUNC; k++) {
			if (k == n)
				kbd_func_strings[k] = buf + head;
			else if (kbd_func_strings[k])
				kbd_func_strings[k] = buf + (kbd_func_strings[k] - old) + (k > n ? delta : 0);
		}
		kbd_func_buf = buf;
		kbd_func_bufsize = size;
		kbd_func_free = size - (unsigned)(used + delta);
		kbd_func_buf_allocated = true;
	}
	if (old_allocated)
		kfree(old);
	return 0;
}

} // namespace

extern "C" {

int kbd_ctl_func_string(unsigned int cmd, void __user *arg, int perm)
{
	auto *user = static_cast<struct kbsentry __user *>(arg);
	u8 n;
	if (copy_from_user(&n, &user->func, 1))
		return -EFAULT;
	if (cmd == KDGKBSENT)
		return kbd_get_func_string(n, user);
	if (cmd != KDSKBSENT)
		return -EINVAL;
	if (!perm)
		return -EPERM;
	char *text = static_cast<char *>(kmalloc(KBS_TEXT_SIZE, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	int err = 0;
	if (copy_from_user(text, user->text, KBS_TEXT_SIZE)) {
		err = -EFAULT;
	} else {
		text[KBS_TEXT_SIZE - 1] = 0; // at most 511 bytes
		mutex_guard guard(&kbd_ctl_mutex);
		err = kbd_set_func_string(n, text);
	}
	kfree(text);
	return err;
}

int kbd_ctl_accents(unsigned int cmd, void __user *arg, int perm)
{
	bool uc = cmd == KDGKBDIACRUC || cmd == KDSKBDIACRUC;
	bool set = cmd == KDSKBDIACR || cmd == KDSKBDIACRUC;
	if (!uc && cmd != KDGKBDIACR && cmd != KDSKBDIACR)
		return -EINVAL;
	if (set && !perm)
		return -EPERM;
	size_t esize = uc ? sizeof(struct kbdiacruc) : sizeof(struct kbdiacr);
	auto *ucount = static_cast<u32 __user *>(arg);
	char __user *uentries = static_cast<char __user *>(arg) + sizeof(u32);
	size_t bytes = esize * KB_ACCENT_MAX;
	char *tmp = static_cast<char *>(kmalloc(bytes, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	int err = 0;

	if (!set) {
		u32 count = kbd_accent_count;
		for (u32 i = 0; i < count; i++) {
			const struct kbd_accent &a = kbd_accents[i];
			if (uc) {
				auto *e = reinterpret_cast<struct kbdiacruc *>(tmp) + i;
				e->dead = a.dead;
				e->base = a.base;
				e->result = a.result;
			} else {
				auto *e = reinterpret_cast<struct kbdiacr *>(tmp) + i;
				e->dead = (u8)unimap_to_8bit(a.dead);
				e->base = (u8)unimap_to_8bit(a.base);
				e->result = (u8)unimap_to_8bit(a.result);
			}
		}
		if (copy_to_user(ucount, &count, sizeof(count)) || copy_to_user(uentries, tmp, count * esize))
			err = -EFAULT;
		kfree(tmp);
		return err;
	}

	u32 count;
	if (copy_from_user(&count, ucount, sizeof(count))) {
		kfree(tmp);
		return -EFAULT;
	}
	if (count > 255) {
		kfree(tmp);
		return -EINVAL;
	}
	mutex_guard guard(&kbd_ctl_mutex);
	kbd_accent_count = count;
	unsigned long left = copy_from_user(tmp, uentries, count * esize);
	u32 whole = (u32)((count * esize - left) / esize);
	for (u32 i = 0; i < whole; i++) {
		struct kbd_accent &a = kbd_accents[i];
		if (uc) {
			const auto *e = reinterpret_cast<const struct kbdiacruc *>(tmp) + i;
			a = {e->dead, e->base, e->result};
		} else {
			const auto *e = reinterpret_cast<const struct kbdiacr *>(tmp) + i;
			a = {unimap_from_8bit(e->dead), unimap_from_8bit(e->base), unimap_from_8bit(e->result)};
		}
	}
	kfree(tmp);
	return left ? -EFAULT : 0;
}

int kbd_get_mode(unsigned console)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb)
		return -EINVAL;
	switch (kb->kbdmode) {
	case KBD_MODE_RAW:
		return K_RAW;
	case KBD_MODE_MEDIUMRAW:
		return K_MEDIUMRAW;
	case KBD_MODE_UNICODE:
		return K_UNICODE;
	default:
		return K_XLATE;
	}
}

int kbd_set_mode(unsigned console, unsigned int mode)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb)
		return -EINVAL;
	switch (mode) {
	case K_RAW:
		kb->kbdmode = KBD_MODE_RAW;
		return 0;
	case K_MEDIUMRAW:
		kb->kbdmode = KBD_MODE_MEDIUMRAW;
		return 0;
	case K_XLATE:
		kb->kbdmode = KBD_MODE_XLATE;
		kbd_recompute_shift();
		return 0;
	case K_UNICODE:
		kb->kbdmode = KBD_MODE_UNICODE;
		kbd_recompute_shift();
		return 0;
	}
	return -EINVAL;
}

void kbd_reset_keyboard_mode(unsigned console)
{
	if (struct kbd_state *kb = kbd_of(console))
		kb->kbdmode = default_utf8 ? KBD_MODE_UNICODE : KBD_MODE_XLATE;
}

int kbd_get_meta(unsigned console)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb)
		return -EINVAL;
	return (kb->modeflags & (1u << KBD_F_META)) ? K_ESCPREFIX : K_METABIT;
}

int kbd_set_meta(unsigned console, unsigned int meta)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb || (meta != K_METABIT && meta != K_ESCPREFIX))
		return -EINVAL;
	kbd_set_flag(console, KBD_F_META, meta == K_ESCPREFIX);
	return 0;
}

u8 kbd_get_led_flags(unsigned console)
{
	struct kbd_state *kb = kbd_of(console);
	return kb ? (u8)(kb->ledflagstate | kb->default_ledflagstate << 4) : 0;
}

int kbd_set_led_flags(unsigned console, unsigned int value)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb || (value & ~0x77u))
		return -EINVAL;
	kb->ledflagstate = value & 7;
	kb->default_ledflagstate = (value >> 4) & 7;
	kbd_schedule_leds();
	return 0;
}

void kbd_set_flag(unsigned console, u8 bit, bool on)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb || bit > KBD_F_META)
		return;
	if (on)
		kb->modeflags |= 1u << bit;
	else
		kb->modeflags &= ~(1u << bit);
}

bool kbd_test_flag(unsigned console, u8 bit)
{
	struct kbd_state *kb = kbd_of(console);
	return kb && bit <= KBD_F_META && (kb->modeflags & (1u << bit));
}

void kbd_reset_console(unsigned console)
{
	struct kbd_state *kb = kbd_of(console);
	if (!kb)
		return;
	kbd_set_flag(console, KBD_F_REPEAT, true);
	kbd_set_flag(console, KBD_F_APPCURSOR, false);
	kbd_set_flag(console, KBD_F_APPKEYPAD, false);
	kbd_set_flag(console, KBD_F_CRLF, false);
	kb->lockstate = 0;
	kb->slockstate = 0;
	kb->ledmode = KBD_LEDS_FLAGS;
	kb->ledflagstate = kb->default_ledflagstate;
}

} // extern "C"
