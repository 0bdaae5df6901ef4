// Key events through the start-up maps and modifiers into terminal bytes
// (translate, Unicode and the raw modes), special functions, SysRq, and the
// key-map, function-string and accent controls with bad input refused.
#include "vt_stand_in.h"
#include <cstring>
#include <map>
#include <random>
#include "fake_sysrq.h"
#include "fake_printk.h"
#include "cred_scope.h"
#include <orvane/abi/kd.h>
#include <orvane/errno.h>
#include <asm/host-user.h>

namespace {

// Key codes of the events used below.
enum : unsigned {
	ESC = 1, K2 = 3, BKSP = 14, Q = 16, E = 18, O = 24, ENTER = 28, LCTRL = 29, A = 30, QUOTE = 40,
	LSHIFT = 42, X = 45, C = 46, DOT = 52, LALT = 56, SPACE = 57, CAPS = 58, F1 = 59, F2 = 60, NUMLOCK = 69,
	KP8 = 72, KP5 = 76, KP6 = 77, KP2 = 80, KPDOT = 83, RALT = 100, UP = 103, PGUP = 104, LEFT = 105, DEL = 111,
	SYSRQ = 99, H = 35,
};

// A step: key and event value (0 release, 1 press, 2 autorepeat); a press
// of a key with value 3 is press then release.
struct step {
	// The fixtures' key numbers go straight to kbd_process_key, with no input device in between;
	// codes with no name above, such as 70 or 200, appear as plain numbers.
	unsigned key;
	int down;
};
// Lies outside the real event values 0 to 2, so it cannot be mistaken for one of them.
constexpr int TAP = 3;

// Keys left down stay down after it returns, so a test can press in one call, check, and release
// in a later one.
void run(std::initializer_list<step> steps)
{
	for (const step &s : steps) {
		if (s.down == TAP) {
			kbd_process_key(s.key, 1, false);
			kbd_process_key(s.key, 0, false);
		} else {
			kbd_process_key(s.key, s.down, false);
		}
	}
}

// Key maps, function strings and accents are global and SetUp does not restore them. A test that
// changes a key entry or the accents has to put the old values back itself.
struct Keyboard : ::testing::Test {
	struct vc_record *vc;
	void SetUp() override
	{
		static bool started;
		if (!started) {
			// Set before the start-up call, so a failed start-up is reported once and not tried
			// again by the next test.
			started = true;
			ASSERT_EQ(kbd_start_up(), 0);
		}
		vc = vt_stand_in_console(0);
		fg_console = 0;
		struct kbd_state &kb = kbd_table[0];
		// Clears locks, LED flags and mode together, so the flags and the mode have to be set
		// after it.
		kb = {};
		// The KBD_F_ names are bit numbers, hence the shifts. With the meta flag set, alt sends
		// ESC before the character; with it clear, alt sets bit 7.
		kb.modeflags = (1u << KBD_F_REPEAT) | (1u << KBD_F_META);
		kb.kbdmode = KBD_MODE_UNICODE;
		kbd_recompute_shift();
		// These three live outside kbd_table, so clearing the console's entry does not reach them.
		// Without the reset, a half-typed accent or number could leak into the next test.
		kbd_dead_pending = 0;
		kbd_dead_next = false;
		kbd_ascii_acc = -1;
		stand_in = {};
		fake_sysrq_keys.clear();
	}
	void TearDown() override
	{
		kbd_recompute_shift();
		// A non-fatal check: the console below is still dropped when it fails.
		EXPECT_EQ(kbd_shift_state, 0u) << "a test left a modifier held";
		vt_stand_in_drop(0);
	}
};

struct xlate_case {
	const char *what;
	u8 mode;
	// The list does not own its steps. It stays valid because brace-initialising the table extends
	// the life of the arrays behind it; a case built by assignment would be left with a dangling
	// list.
	std::initializer_list<step> steps;
	// Compared as a C string, so an expected output containing a NUL byte cannot be written here;
	// the raw-mode test uses strings with a length instead.
	const char *bytes;
};

// The number entries add up digit by digit and come out when the modifier is released: 6 then 5 is
// 65, "A"; 2, 5, 5 is 255, U+00FF, sent as C3 BF; hexadecimal e, c, 8 is U+0EC8, sent as E0 BB 88.
// The composed U+00E5 is two bytes in Unicode mode and the single byte E5 in translate mode.
const xlate_case xlate_cases[] = {
	{"letter", KBD_MODE_UNICODE, {{A, TAP}}, "a"},
	{"shifted letter", KBD_MODE_UNICODE, {{LSHIFT, 1}, {A, TAP}, {LSHIFT, 0}}, "A"},
	{"caps lock and shift cancel", KBD_MODE_UNICODE, {{CAPS, TAP}, {LSHIFT, 1}, {A, TAP}, {LSHIFT, 0}, {CAPS, TAP}},
	 "a"},
	{"caps lock", KBD_MODE_UNICODE, {{CAPS, TAP}, {A, TAP}, {CAPS, TAP}, {A, TAP}}, "Aa"},
	{"caps lock leaves digits", KBD_MODE_UNICODE, {{CAPS, TAP}, {K2, TAP}, {CAPS, TAP}}, "2"},
	{"shifted digit", KBD_MODE_UNICODE, {{LSHIFT, 1}, {K2, TAP}, {LSHIFT, 0}}, "@"},
	{"control letter", KBD_MODE_UNICODE, {{LCTRL, 1}, {C, TAP}, {LCTRL, 0}}, "\x03"},
	{"alt sends ESC first", KBD_MODE_UNICODE, {{LALT, 1}, {A, TAP}, {LALT, 0}}, "\033a"},
	{"escape and backspace", KBD_MODE_UNICODE, {{ESC, TAP}, {BKSP, TAP}}, "\033\177"},
	{"enter", KBD_MODE_UNICODE, {{ENTER, TAP}}, "\r"},
	{"function key string", KBD_MODE_UNICODE, {{F1, TAP}}, "\033[[A"},
	{"cursor key", KBD_MODE_UNICODE, {{UP, TAP}}, "\033[A"},
	{"page up string", KBD_MODE_UNICODE, {{PGUP, TAP}}, "\033[5~"},
	{"keypad without num lock moves", KBD_MODE_UNICODE, {{KP8, TAP}, {KP5, TAP}}, "\033[A\033[G"},
	{"keypad with num lock", KBD_MODE_UNICODE, {{NUMLOCK, TAP}, {KP8, TAP}, {NUMLOCK, TAP}}, "8"},
	{"alt and keypad digits", KBD_MODE_UNICODE, {{LALT, 1}, {KP6, TAP}, {KP5, TAP}, {LALT, 0}}, "A"},
	{"alt and keypad digits, Unicode", KBD_MODE_UNICODE,
	 {{LALT, 1}, {KP2, TAP}, {KP5, TAP}, {KP5, TAP}, {LALT, 0}}, "\xc3\xbf"},
	{"AltGr hexadecimal entry", KBD_MODE_UNICODE,
	 {{RALT, 1}, {E, TAP}, {C, TAP}, {KP8, TAP}, {RALT, 0}}, "\xe0\xbb\x88"},
	{"compose o a", KBD_MODE_UNICODE, {{LCTRL, 1}, {DOT, TAP}, {LCTRL, 0}, {O, TAP}, {A, TAP}}, "\xc3\xa5"},
	{"compose o a, translate", KBD_MODE_XLATE, {{LCTRL, 1}, {DOT, TAP}, {LCTRL, 0}, {O, TAP}, {A, TAP}}, "\xe5"},
	{"compose without a match", KBD_MODE_UNICODE, {{LCTRL, 1}, {DOT, TAP}, {LCTRL, 0}, {Q, TAP}, {X, TAP}}, "qx"},
	{"translate mode letter", KBD_MODE_XLATE, {{A, TAP}}, "a"},
	{"autorepeat repeats", KBD_MODE_UNICODE, {{A, 1}, {A, 2}, {A, 2}, {A, 0}}, "aaa"},
	{"releases give nothing", KBD_MODE_UNICODE, {{A, 0}, {ENTER, 0}, {F1, 0}}, ""},
};

TEST_F(Keyboard, TranslatesKeysThroughMapsAndModifiers)
{
	for (const auto &c : xlate_cases) {
		// The framework has already run SetUp, so each case first undoes the previous one. The
		// last SetUp is left for the framework's own TearDown.
		TearDown();
		SetUp();
		// Has to follow SetUp, which puts the mode back to Unicode.
		kbd_table[0].kbdmode = c.mode;
		run(c.steps);
		EXPECT_EQ(stand_in.bytes, c.bytes) << c.what;
		EXPECT_EQ(kbd_shift_state, 0u) << c.what;
		// A case that turns a lock on must also turn it off, which is why the lock keys are tapped
		// twice in the table.
		EXPECT_EQ(kbd_table[0].lockstate, 0u) << c.what;
	}
}

// Each case changes one flag from the state SetUp leaves. With meta off, alt+a is 0x61 | 0x80 =
// 0xE1, sent as one bare byte even in Unicode mode. Shift makes an application-mode keypad key
// fall back to its cursor string.
TEST_F(Keyboard, ModeFlagsChangeWhatKeysSend)
{
	struct {
		const char *what;
		u8 flag;
		bool on;
		std::initializer_list<step> steps;
		const char *bytes;
	} cases[] = {
		{"carriage return adds line feed", KBD_F_CRLF, true, {{ENTER, TAP}}, "\r\n"},
		{"cursor-key application mode", KBD_F_APPCURSOR, true, {{UP, TAP}}, "\033OA"},
		{"keypad application mode", KBD_F_APPKEYPAD, true, {{KP8, TAP}}, "\033Ox"},
		{"keypad application mode, shifted", KBD_F_APPKEYPAD, true, {{LSHIFT, 1}, {KP8, TAP}, {LSHIFT, 0}},
		 "\033[A"},
		{"num lock key in keypad application mode", KBD_F_APPKEYPAD, true, {{NUMLOCK, TAP}}, "\033OP"},
		{"meta sets bit 7", KBD_F_META, false, {{LALT, 1}, {A, TAP}, {LALT, 0}}, "\xe1"},
		{"auto-repeat off", KBD_F_REPEAT, false, {{A, 1}, {A, 2}, {A, 2}, {A, 0}}, "a"},
	};
	for (const auto &c : cases) {
		TearDown();
		SetUp();
		kbd_set_flag(0, c.flag, c.on);
		run(c.steps);
		EXPECT_EQ(stand_in.bytes, c.bytes) << c.what;
	}
	// The last case switched auto-repeat off. It has to be on again here, or the flag and not the
	// waiting output would hold the repeats back. SetUp also renews vc, which is used next.
	TearDown();
	SetUp();
	// A terminal that does not echo and still holds output gets no repeats.
	vc->tty->termios->c_lflag = 0;
	stand_in.chars_in_buffer = 5;
	run({{A, 1}, {A, 2}, {A, 0}});
	EXPECT_EQ(stand_in.bytes, "a");
}

TEST_F(Keyboard, DeadKeysCombineOrFallBack)
{
	// The apostrophe key as dead key 1 (acute); its old value comes back.
	int old = kbd_get_key_entry(0, 0, QUOTE);
	// A key entry has its type in the high byte and its value in the low one: 0x401 is type 4,
	// dead key, number 1.
	ASSERT_EQ(kbd_set_key_entry(0, 0, QUOTE, 0x401, 1), 0);
	struct {
		u8 mode;
		std::initializer_list<step> steps;
		const char *bytes;
	} cases[] = {
		{KBD_MODE_UNICODE, {{QUOTE, TAP}, {E, TAP}}, "\xc3\xa9"},
		{KBD_MODE_XLATE, {{QUOTE, TAP}, {E, TAP}}, "\xe9"},
		{KBD_MODE_UNICODE, {{QUOTE, TAP}, {SPACE, TAP}}, "'"},
		{KBD_MODE_UNICODE, {{QUOTE, TAP}, {X, TAP}}, "'x"},
		{KBD_MODE_UNICODE, {{QUOTE, TAP}, {ENTER, TAP}}, "'\r"},
		{KBD_MODE_UNICODE, {{QUOTE, TAP}, {QUOTE, TAP}}, ""}, // still pending: the dead key itself
	};
	// A match gives one character: acute and e make U+00E9, C3 A9 or E9 by mode. Space gives the
	// accent alone, and a key without a match gives the accent and then its own character. SetUp
	// is not run between cases, so output and pending accent are cleared by hand.
	for (const auto &c : cases) {
		stand_in = {};
		kbd_dead_pending = 0;
		kbd_table[0].kbdmode = c.mode;
		run(c.steps);
		EXPECT_EQ(stand_in.bytes, c.bytes) << "mode " << int(c.mode);
	}
	// Left over from the last case, so that case has to stay last in the table.
	EXPECT_EQ(kbd_dead_pending, (u32)'\'');
	kbd_dead_pending = 0;
	ASSERT_EQ(kbd_set_key_entry(0, 0, QUOTE, (unsigned)old, 1), 0);
}

TEST_F(Keyboard, RawModesSendScanOrKeyCodes)
{
	kbd_table[0].kbdmode = KBD_MODE_RAW;
	run({{A, TAP}, {UP, TAP}, {ENTER, TAP}});
	// A release is the press code with bit 7 set: 0x1E becomes 0x9E. The cursor key has the prefix
	// E0 before both its press and its release.
	EXPECT_EQ(stand_in.bytes, std::string("\x1e\x9e\xe0\x48\xe0\xc8\x1c\x9c", 8));

	// A key without a PC scan code says so and sends nothing.
	stand_in = {};
	fake_printk_clear();
	run({{200, TAP}});
	EXPECT_EQ(stand_in.bytes, "");
	EXPECT_NE(strstr(fake_printk_log, "can't emulate rawmode for keycode 200"), nullptr) << fake_printk_log;

	kbd_table[0].kbdmode = KBD_MODE_MEDIUMRAW;
	stand_in = {};
	run({{200, 1}, {A, 0}, {200, 0}});
	// Codes above 127 take three bytes: 0x00 for press or 0x80 for release, then the high and the
	// low seven bits, each with bit 7 set. For 200 that is 1, sent as 0x81, and 72, sent as 0xC8.
	// The explicit length is needed because the first byte is NUL.
	EXPECT_EQ(stand_in.bytes, std::string("\x00\x81\xc8\x9e\x80\x81\xc8", 7));

	// Modifiers still count in the raw modes, characters do not come out.
	stand_in = {};
	run({{LSHIFT, 1}});
	EXPECT_EQ(kbd_shift_state, 1u << KG_SHIFT);
	run({{LSHIFT, 0}});
	EXPECT_EQ(kbd_shift_state, 0u);
	EXPECT_EQ(stand_in.bytes, std::string("\x2a\xaa", 2));
}

TEST_F(Keyboard, SpecialKeysReachTheConsoleLayer)
{
	run({{LALT, 1}, {F2, TAP}, {LALT, 0}});
	// Consoles count from 0, so F2 asks for console 1. With AltGr the function keys start at
	// console 12.
	EXPECT_EQ(stand_in.switches, std::vector<int>{1});

	run({{RALT, 1}, {F1, TAP}, {RALT, 0}});
	EXPECT_EQ(stand_in.switches.back(), 12);

	run({{LCTRL, 1}, {LALT, 1}, {DEL, TAP}, {LALT, 0}, {LCTRL, 0}});
	EXPECT_EQ(stand_in.reboots, 1);

	run({{LSHIFT, 1}, {PGUP, TAP}, {LSHIFT, 0}});
	EXPECT_EQ(stand_in.scrolls, std::vector<int>{-1000});

	// Alt+Left goes to the previous allocated console, wrapping past 0.
	vt_stand_in_console(5);
	// Drops the switches recorded above, so that the comparison sees just this one.
	stand_in.switches.clear();
	run({{LALT, 1}, {LEFT, TAP}, {LALT, 0}});
	EXPECT_EQ(stand_in.switches, std::vector<int>{5});
	// TearDown drops console 0 only.
	vt_stand_in_drop(5);

	// Scroll lock holds and releases the terminal.
	run({{70, TAP}});
	EXPECT_TRUE(vc->tty->stopped);
	run({{70, TAP}});
	EXPECT_FALSE(vc->tty->stopped);

	// In raw mode special keys other than SAK do nothing.
	kbd_table[0].kbdmode = KBD_MODE_RAW;
	// Alt is still tracked in raw mode, so F2 is still looked up as a console switch; it is the
	// mode that stops it.
	stand_in.switches.clear();
	run({{LALT, 1}, {F2, TAP}, {LALT, 0}});
	EXPECT_TRUE(stand_in.switches.empty());
}

TEST_F(Keyboard, SysRqWhileAltIsHeld)
{
	// Alt stays down when this run ends. SysRq is already up before H is typed, so it is the held
	// alt that keeps H going to the SysRq handler.
	run({{LALT, 1}, {SYSRQ, 1}, {SYSRQ, 0}, {H, TAP}});
	EXPECT_EQ(fake_sysrq_keys, std::vector<int>{'h'});
	EXPECT_EQ(stand_in.bytes, "");
	// Releasing alt ends it: h is a letter again.
	run({{LALT, 0}, {H, TAP}});
	EXPECT_EQ(fake_sysrq_keys.size(), 1u);
	EXPECT_EQ(stand_in.bytes, "h");
	// SysRq without alt is an ordinary key (character 0x1c).
	run({{SYSRQ, TAP}});
	EXPECT_EQ(stand_in.bytes, "h\x1c");
}

// The map number is the shift state: shift counts 1 and AltGr 2, so map 3 is both together.
// Unicode values are stored XORed with 0xF000, so U+4E2D is held as 0xBE2D.
TEST_F(Keyboard, KeyEntryControls)
{
	struct {
		const char *what;
		unsigned map, key, value;
		// The caller's verdict on whether changes are allowed; reading an entry takes no such
		// argument.
		int perm;
		u8 mode;
		int result;
	} sets[] = {
		{"special function 20 is beyond the limit", 0, A, 0x214, 1, KBD_MODE_UNICODE, -EINVAL},
		{"dead key 6 is beyond the limit", 0, A, 0x406, 1, KBD_MODE_UNICODE, -EINVAL},
		{"no permission", 0, A, 0x0b61, 0, KBD_MODE_UNICODE, -EPERM},
		{"a Unicode value outside Unicode mode", 0, A, 0x0e2d ^ 0xf000, 1, KBD_MODE_XLATE, -EINVAL},
		{"key index beyond the map", 0, 256, 0x0b61, 1, KBD_MODE_UNICODE, -EINVAL},
		{"map index beyond the table", 256, A, 0x0b61, 1, KBD_MODE_UNICODE, -EINVAL},
		{"unchanged value", 0, A, 0x0b61, 1, KBD_MODE_UNICODE, 0},
	};
	for (const auto &s : sets) {
		kbd_table[0].kbdmode = s.mode;
		EXPECT_EQ(kbd_set_key_entry(0, s.map, s.key, s.value, s.perm), s.result) << s.what;
	}
	kbd_table[0].kbdmode = KBD_MODE_UNICODE;
	// The refused sets above must have made no map and left the entry for A alone.
	EXPECT_EQ(kbd_keymap_count, 7u);
	EXPECT_EQ(kbd_get_key_entry(0, 0, A), 0x0b61);
	// In a missing map, key 0 answers "no such map" while the other keys read as holes.
	EXPECT_EQ(kbd_get_key_entry(0, 3, 0), K_NOSUCHMAP);
	EXPECT_EQ(kbd_get_key_entry(0, 3, A), K_HOLE);

	// A valid value in the missing map 3 makes that map.
	ASSERT_EQ(kbd_set_key_entry(0, 3, A, 0x0041, 1), 0);
	EXPECT_EQ(kbd_keymap_count, 8u);
	// Key 0 no longer answers "no such map", which shows that the map exists; keys not set yet are
	// holes.
	EXPECT_EQ(kbd_get_key_entry(0, 3, 0), 0x027e);
	EXPECT_EQ(kbd_get_key_entry(0, 3, A), 0x0041);
	EXPECT_EQ(kbd_get_key_entry(0, 3, Q), K_HOLE);
	// Shift+AltGr now reaches it.
	run({{LSHIFT, 1}, {RALT, 1}, {A, TAP}, {RALT, 0}, {LSHIFT, 0}});
	EXPECT_EQ(stand_in.bytes, "A");

	// A Unicode value reads back as a hole outside Unicode mode.
	ASSERT_EQ(kbd_set_key_entry(0, 3, Q, 0x4e2d ^ 0xf000, 1), 0);
	EXPECT_EQ(kbd_get_key_entry(0, 3, Q), 0x4e2d ^ 0xf000);
	kbd_table[0].kbdmode = KBD_MODE_XLATE;
	EXPECT_EQ(kbd_get_key_entry(0, 3, Q), K_HOLE);
	kbd_table[0].kbdmode = KBD_MODE_UNICODE;

	// Key 0 set to "no such map" removes it; map 0 stays.
	ASSERT_EQ(kbd_set_key_entry(0, 3, 0, K_NOSUCHMAP, 1), 0);
	EXPECT_EQ(kbd_keymap_count, 7u);
	EXPECT_EQ(kbd_get_key_entry(0, 3, 0), K_NOSUCHMAP);
	// Reports success although map 0 is kept.
	EXPECT_EQ(kbd_set_key_entry(0, 0, 0, K_NOSUCHMAP, 1), 0);
	EXPECT_NE(kbd_keymaps[0], nullptr);

	// The secure-attention key is the administrator's.
	{
		// Both scopes pass permission 1, so the credential alone decides between refusal and
		// success.
		cred_scope none(false);
		EXPECT_EQ(kbd_set_key_entry(0, 0, Q, 0x20f, 1), -EPERM);
	}
	{
		cred_scope admin(true);
		EXPECT_EQ(kbd_set_key_entry(0, 0, Q, 0x20f, 1), 0);
		// Puts the letter q back, since the map outlives the test.
		EXPECT_EQ(kbd_set_key_entry(0, 0, Q, 0x0b71, 1), 0);
	}
}

TEST_F(Keyboard, KeyEntryControlCopiesAndRefusesBadAddresses)
{
	// The same memory seen twice: user is for the test's own reads and writes, uarg is the address
	// handed to the control call.
	auto *user = static_cast<struct kbentry *>(host_user_map(4096));
	auto *uarg = reinterpret_cast<void __user *>(HOST_USER_BASE);
	*user = {0, A, 0};
	EXPECT_EQ(kbd_ctl_key_entry(KDGKBENT, uarg, 0, 0), 0);
	EXPECT_EQ(user->value, 0x0b61);
	*user = {0, A, 0x214};
	EXPECT_EQ(kbd_ctl_key_entry(KDSKBENT, uarg, 1, 0), -EINVAL);
	// The entry's first two bytes lie in the mapped page and the rest beyond it.
	EXPECT_EQ(kbd_ctl_key_entry(KDGKBENT, reinterpret_cast<void __user *>(HOST_USER_BASE + 4094), 0, 0), -EFAULT);
	host_user_unmap();
}

// The packed buffer against a plain model, over random sets that grow,
// shrink, add and drop strings.
TEST_F(Keyboard, FunctionStringsStayPackedAndIntact)
{
	auto *user = static_cast<struct kbsentry *>(host_user_map(4096));
	auto *uarg = reinterpret_cast<void __user *>(HOST_USER_BASE);
	std::map<unsigned, std::string> model;
	for (unsigned n = 0; n < KBD_NR_FUNC; n++)
		if (kbd_func_strings[n])
			model[n] = kbd_func_strings[n];
	// These are the start-up figures, so they hold only while nothing earlier in the process has
	// set a function string.
	ASSERT_EQ(model.size(), 28u);
	EXPECT_EQ(kbd_func_bufsize, 153u);
	EXPECT_EQ(kbd_func_free, 0u);

	auto get = [&](unsigned n) {
		// The filler keeps text from an earlier call from passing as the answer, and the call has
		// to write the ending NUL itself.
		memset(user, 0xaa, sizeof(*user));
		user->func = (u8)n;
		EXPECT_EQ(kbd_ctl_func_string(KDGKBSENT, uarg, 0), 0);
		return std::string((const char *)user->text);
	};
	EXPECT_EQ(get(0), "\033[[A");
	EXPECT_EQ(get(29), "\033[P");
	EXPECT_EQ(get(27), "");

	// A fixed seed gives the same sequence on each run, so a failing step number can be
	// reproduced.
	std::mt19937 rng(7);
	for (int i = 0; i < 400; i++) {
		unsigned n = rng() % 40;
		// Two in three strings are under 12 bytes, the others under 300, so the buffer has to both
		// grow and shrink. Length 0 occurs too: an empty string keeps its slot and takes one byte
		// for its NUL.
		size_t len = rng() % 3 ? rng() % 12 : rng() % 300;
		std::string s;
		for (size_t k = 0; k < len; k++)
			s += (char)('a' + rng() % 26);
		user->func = (u8)n;
		memcpy(user->text, s.c_str(), s.size() + 1);
		ASSERT_EQ(kbd_ctl_func_string(KDSKBSENT, uarg, 1), 0);
		model[n] = s;
		size_t used = 0;
		// All slots are checked after each set, because changing one string can move the ones
		// behind it.
		for (unsigned k = 0; k < KBD_NR_FUNC; k++) {
			if (!model.count(k)) {
				ASSERT_EQ(kbd_func_strings[k], nullptr) << k;
				continue;
			}
			ASSERT_NE(kbd_func_strings[k], nullptr) << k;
			ASSERT_EQ(std::string(kbd_func_strings[k]), model[k]) << "string " << k << " after set " << i;
			// Packed in index order, inside the buffer.
			ASSERT_EQ(kbd_func_strings[k], kbd_func_buf + used) << k;
			used += model[k].size() + 1;
		}
		// Bytes in use, NULs included, and free bytes must add up to the buffer size.
		ASSERT_EQ(used + kbd_func_free, kbd_func_bufsize);
	}

	// Text without its NUL is cut to 511 bytes; a function key sends it.
	memset(user->text, 'z', KBS_TEXT_SIZE);
	user->func = 0;
	ASSERT_EQ(kbd_ctl_func_string(KDSKBSENT, uarg, 1), 0);
	EXPECT_EQ(strlen(kbd_func_strings[0]), 511u);
	EXPECT_EQ(get(0), std::string(511, 'z'));
	run({{F1, TAP}});
	EXPECT_EQ(stand_in.bytes, std::string(511, 'z'));

	// Setting needs permission; the reads above passed 0 and succeeded.
	EXPECT_EQ(kbd_ctl_func_string(KDSKBSENT, uarg, 0), -EPERM);
	EXPECT_EQ(kbd_ctl_func_string(KDGKBSENT, reinterpret_cast<void __user *>(HOST_USER_BASE + 4000), 0),
		  -EFAULT);
	host_user_unmap();
}

TEST_F(Keyboard, AccentTables)
{
	auto *uc = static_cast<struct kbdiacrsuc *>(host_user_map(8192));
	auto *uarg = reinterpret_cast<void __user *>(HOST_USER_BASE);
	ASSERT_EQ(kbd_ctl_accents(KDGKBDIACRUC, uarg, 0), 0);
	EXPECT_EQ(uc->count, 68u);
	EXPECT_EQ(uc->entries[0].dead, 0x60u);
	EXPECT_EQ(uc->entries[0].base, (u32)'A');
	EXPECT_EQ(uc->entries[0].result, 0xc0u);

	// The byte-sized form is read through the same memory, so it overwrites the Unicode table
	// fetched above.
	auto *b = reinterpret_cast<struct kbdiacrs *>(uc);
	ASSERT_EQ(kbd_ctl_accents(KDGKBDIACR, uarg, 0), 0);
	EXPECT_EQ(b->count, 68u);
	EXPECT_EQ(b->entries[67].dead, 'i');
	EXPECT_EQ(b->entries[67].result, 0xff);

	// Room for exactly the 68 entries checked above; the sets below overwrite the live table.
	struct kbd_accent saved[68];
	memcpy(saved, kbd_accents, sizeof(saved));
	uc->count = 256;
	EXPECT_EQ(kbd_ctl_accents(KDSKBDIACRUC, uarg, 1), -EINVAL);
	// The oversized count was refused before the live count was touched.
	EXPECT_EQ(kbd_accent_count, 68u);
	EXPECT_EQ(kbd_ctl_accents(KDSKBDIACRUC, uarg, 0), -EPERM);

	// One Unicode entry: dead grave with 'x' makes U+4E2D.
	uc->count = 1;
	uc->entries[0] = {'`', 'x', 0x4e2d};
	ASSERT_EQ(kbd_ctl_accents(KDSKBDIACRUC, uarg, 1), 0);
	EXPECT_EQ(kbd_accent_count, 1u);
	ASSERT_EQ(kbd_set_key_entry(0, 0, 41, 0x400, 1), 0); // ` as dead grave
	run({{41, TAP}, {X, TAP}});
	EXPECT_EQ(stand_in.bytes, "\xe4\xb8\xad");
	ASSERT_EQ(kbd_set_key_entry(0, 0, 41, 0x0060, 1), 0);

	// A table running past the user's memory: the count is taken, the
	// whole entries before the fault are copied, the fault is reported.
	auto *tail = reinterpret_cast<struct kbdiacrs *>((char *)uc + 8192 - 36);
	// 36 bytes are left: 4 for the count and 32 for entries of 3 bytes. Ten entries fit, and the
	// eleventh runs off the end, though 20 are announced.
	tail->count = 20;
	for (int i = 0; i < 10; i++)
		tail->entries[i] = {'a', (u8)('0' + i), 'b'};
	EXPECT_EQ(kbd_ctl_accents(KDSKBDIACR, reinterpret_cast<void __user *>(HOST_USER_BASE + 8192 - 36), 1),
		  -EFAULT);
	EXPECT_EQ(kbd_accent_count, 20u);
	EXPECT_EQ(kbd_accents[9].base, (u32)'9');

	memcpy(kbd_accents, saved, sizeof(saved));
	kbd_accent_count = 68;
	host_user_unmap();
}

// The rows depend on their order: the refused mode 4 has to leave the Unicode mode set by the row
// before it.
TEST_F(Keyboard, ModeMetaAndLedFlagControls)
{
	struct {
		unsigned mode;
		int result;
		u8 kept;
	} modes[] = {
		{K_RAW, 0, KBD_MODE_RAW}, {K_MEDIUMRAW, 0, KBD_MODE_MEDIUMRAW}, {K_XLATE, 0, KBD_MODE_XLATE},
		{K_UNICODE, 0, KBD_MODE_UNICODE}, {4, -EINVAL, KBD_MODE_UNICODE},
	};
	for (const auto &m : modes) {
		EXPECT_EQ(kbd_set_mode(0, m.mode), m.result) << m.mode;
		EXPECT_EQ(kbd_table[0].kbdmode, m.kept) << m.mode;
		if (!m.result) {
			EXPECT_EQ(kbd_get_mode(0), (int)m.mode);
		}
	}
	EXPECT_EQ(kbd_get_meta(0), K_ESCPREFIX);
	EXPECT_EQ(kbd_set_meta(0, K_METABIT), 0);
	EXPECT_EQ(kbd_get_meta(0), K_METABIT);
	EXPECT_EQ(kbd_set_meta(0, 5), -EINVAL);

	// Bits 0 to 2 are the current flags and bits 4 to 6 the defaults; bits 3 and 7 are refused.
	// 0x42 is num lock now, with caps lock as the default.
	EXPECT_EQ(kbd_set_led_flags(0, 0x08), -EINVAL);
	EXPECT_EQ(kbd_set_led_flags(0, 0x80), -EINVAL);
	EXPECT_EQ(kbd_set_led_flags(0, 0x42), 0);
	EXPECT_EQ(kbd_get_led_flags(0), 0x42);
	// Num lock on from the flags: the keypad gives digits.
	run({{KP8, TAP}});
	EXPECT_EQ(stand_in.bytes, "8");
	// Terminal reset puts the defaults back, here caps lock.
	kbd_reset_console(0);
	// The default 4 is copied over the current flags, so 0x42 becomes 0x44.
	EXPECT_EQ(kbd_get_led_flags(0), 0x44);
	EXPECT_TRUE(kbd_test_flag(0, KBD_F_REPEAT));
	EXPECT_EQ(kbd_get_mode(64), -EINVAL);
}

// A watcher that vetoes one event kind and counts what it sees.
struct veto_watch {
	// Has to stay the first member: watch_of casts a pointer to it straight to the whole struct.
	struct notifier nb;
	unsigned long veto;
	std::vector<unsigned long> events;
};
veto_watch *watch_of(struct notifier *nb) { return reinterpret_cast<veto_watch *>(nb); }
int watch_call(struct notifier *nb, unsigned long event, void *)
{
	veto_watch *w = watch_of(nb);
	// Recorded before the verdict, so vetoed events are in the list too.
	w->events.push_back(event);
	return event == w->veto ? NOTIFY_STOP : NOTIFY_DONE;
}

TEST_F(Keyboard, NotifiersWatchAndVetoKeys)
{
	struct {
		unsigned long veto;
		std::initializer_list<step> steps;
		const char *bytes;
	} cases[] = {
		{0, {{A, TAP}, {ENTER, TAP}}, "a\r"},
		{KBN_KEYSYM, {{A, TAP}, {ENTER, TAP}}, ""},
		{KBN_KEYCODE, {{A, TAP}}, ""},
	};
	for (const auto &c : cases) {
		// Lives on the stack for one round, so it has to be unregistered before the round ends, or
		// the notifier chain would point at dead memory. A veto of 0 just watches.
		veto_watch w = {{watch_call, nullptr, 0}, c.veto, {}};
		ASSERT_EQ(register_keyboard_notifier(&w.nb), 0);
		stand_in = {};
		run(c.steps);
		EXPECT_EQ(unregister_keyboard_notifier(&w.nb), 0);
		EXPECT_EQ(stand_in.bytes, c.bytes) << "veto " << c.veto;
		EXPECT_EQ(w.events.front(), (unsigned long)KBN_KEYCODE);
		if (c.veto == KBN_KEYCODE) {
			// A vetoed key code is followed by the unbound-key event.
			EXPECT_EQ(w.events[1], (unsigned long)KBN_UNBOUND_KEYCODE);
		}
		if (!c.veto) {
			EXPECT_EQ(w.events.back(), (unsigned long)KBN_POST_KEYSYM);
		}
	}
	// A Unicode value in a map: KBN_UNICODE can veto it.
	ASSERT_EQ(kbd_set_key_entry(0, 0, Q, 0x4e2d ^ 0xf000, 1), 0);
	veto_watch w = {{watch_call, nullptr, 0}, KBN_UNICODE, {}};
	ASSERT_EQ(register_keyboard_notifier(&w.nb), 0);
	stand_in = {};
	run({{Q, TAP}});
	EXPECT_EQ(stand_in.bytes, "");
	// Takes effect while registered, because watch_call reads the field at each event.
	w.veto = 0;
	run({{Q, TAP}});
	EXPECT_EQ(stand_in.bytes, "\xe4\xb8\xad");
	EXPECT_EQ(unregister_keyboard_notifier(&w.nb), 0);
	ASSERT_EQ(kbd_set_key_entry(0, 0, Q, 0x0b71, 1), 0);
}

TEST_F(Keyboard, BrailleChordsInUnicodeModeOnly)
{
	// SetUp does not reset these two, so they are saved here and put back at the end.
	unsigned saved_timeout = brl_timeout, saved_chords = brl_nbchords;
	brl_timeout = 0;
	brl_nbchords = 1;
	// Dots 1 and 2 pressed together, then released: U+2803.
	run({{0x1f1, 1}, {0x1f2, 1}, {0x1f1, 0}, {0x1f2, 0}});
	EXPECT_EQ(stand_in.bytes, "\xe2\xa0\x83");
	// Two chords per pattern: dots 1 then 4 make U+2809.
	brl_nbchords = 2;
	stand_in = {};
	run({{0x1f1, TAP}});
	// The first chord is held back until the second one completes the pattern.
	EXPECT_EQ(stand_in.bytes, "");
	run({{0x1f4, TAP}});
	EXPECT_EQ(stand_in.bytes, "\xe2\xa0\x89");
	// Outside Unicode mode: refused with a message.
	kbd_table[0].kbdmode = KBD_MODE_XLATE;
	fake_printk_clear();
	stand_in = {};
	run({{0x1f1, TAP}});
	EXPECT_EQ(stand_in.bytes, "");
	EXPECT_NE(strstr(fake_printk_log, "keyboard mode must be unicode for braille patterns"), nullptr);
	brl_timeout = saved_timeout;
	brl_nbchords = saved_chords;
}

} // namespace
