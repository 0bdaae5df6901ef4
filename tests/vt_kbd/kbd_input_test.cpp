// The keyboard as the input core's handler "kbd": which devices it takes,
// key events from a device reaching the terminal, and what it sends back to
// the devices: LEDs, tones and the repeat rate.
#include "vt_stand_in.h"
#include "model_boot.h"
#include <orvane/abi/kd.h>
#include <orvane/errno.h>
#include <orvane/input.h>

namespace {

struct ev {
	u32 type, code;
	s32 value;
	bool operator==(const ev &o) const { return type == o.type && code == o.code && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const ev &e) { return os << "(" << e.type << "," << e.code << "," << e.value << ")"; }

std::vector<ev> sent; // what the devices were given
int dev_event(struct input_dev *, u32 type, u32 code, s32 value)
{
	sent.push_back({type, code, value});
	return 0;
}

struct KbdHandler : ::testing::Test {
	std::vector<struct input_dev *> devs;
	struct vc_record *vc;

	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			booted = true;
			model_test_boot();
			ASSERT_EQ(input_init(), 0);
			ASSERT_EQ(kbd_start_up(), 0);
		}
		vc = vt_stand_in_console(0);
		fg_console = 0;
		kbd_table[0] = {};
		kbd_table[0].modeflags = (1u << KBD_F_REPEAT) | (1u << KBD_F_META);
		kbd_table[0].kbdmode = KBD_MODE_UNICODE;
		stand_in = {};
		sent.clear();
	}
	void TearDown() override
	{
		for (auto *d : devs)
			input_unregister_device(d);
		vt_stand_in_drop(0);
	}
	struct input_dev *dev(std::initializer_list<u32> types, std::initializer_list<u32> keys = {30})
	{
		struct input_dev *d = input_allocate_device();
		d->name = "test keyboard";
		for (u32 t : types)
			input_set_bit(t, d->evbit);
		for (u32 k : keys)
			input_set_bit(k, d->keybit);
		d->event = dev_event;
		EXPECT_EQ(input_register_device(d), 0);
		devs.push_back(d);
		return d;
	}
	static bool has_kbd_handle(struct input_dev *d)
	{
		struct input_handle *h;
		list_for_each_entry(h, &d->h_list, d_node)
			if (h->handler == &kbd_input_handler)
				return h->open > 0;
		return false;
	}
};

TEST_F(KbdHandler, TakesKeyboardsAndSoundDevicesOnly)
{
	EXPECT_TRUE(has_kbd_handle(dev({EV_KEY})));
	// Buttons only (codes from 0x100 up): not a keyboard.
	EXPECT_FALSE(has_kbd_handle(dev({EV_KEY}, {0x110})));
	struct input_dev *beeper = dev({EV_SND}, {});
	input_set_bit(SND_BELL, beeper->sndbit);
	EXPECT_TRUE(has_kbd_handle(beeper));
	EXPECT_FALSE(has_kbd_handle(dev({EV_REL}, {})));
}

TEST_F(KbdHandler, KeyEventsReachTheForegroundTerminal)
{
	struct input_dev *d = dev({EV_KEY});
	input_event(d, EV_KEY, 30, 1);
	input_event(d, EV_KEY, 30, 0);
	input_event(d, EV_SYN, SYN_REPORT, 0);
	EXPECT_EQ(stand_in.bytes, "a");
	EXPECT_EQ(stand_in.flags, std::string(1, TTY_NORMAL));
	EXPECT_GE(stand_in.pushes, 1);
	// Every event pokes the console work (unblank, activity).
	EXPECT_GE(stand_in.work, 2);
	EXPECT_EQ(vt_poke_pending, 1);
	EXPECT_EQ(vc->tty->driver_data, vc);

	// Another console in front gets the next key.
	struct vc_record *other = vt_stand_in_console(3);
	kbd_table[3] = kbd_table[0];
	fg_console = 3;
	stand_in.bytes.clear();
	input_event(d, EV_KEY, 30, 1);
	input_event(d, EV_KEY, 30, 0);
	EXPECT_EQ(stand_in.bytes, "a");
	EXPECT_EQ(kbd_current, &kbd_table[3]);
	EXPECT_EQ(other->tty->driver_data, other);
	fg_console = 0;
	vt_stand_in_drop(3);
}

TEST_F(KbdHandler, LedsFollowTheForegroundStateOrTheIoctlValue)
{
	struct input_dev *d = dev({EV_KEY, EV_LED}, {30, 58});
	for (u32 l : {LED_NUML, LED_CAPSL, LED_SCROLLL})
		input_set_bit(l, d->ledbit);
	kbd_led_work(0);
	sent.clear();

	ASSERT_EQ(kbd_set_led_flags(0, KBD_LED_CAPS | KBD_LED_SCROLL), 0);
	kbd_led_work(0);
	EXPECT_EQ(kbd_led_state(), KBD_LED_CAPS | KBD_LED_SCROLL);
	std::vector<ev> want = {{EV_LED, LED_SCROLLL, 1}, {EV_LED, LED_CAPSL, 1}};
	std::vector<ev> got;
	for (const ev &e : sent)
		if (e.type == EV_LED)
			got.push_back(e);
	EXPECT_EQ(got, want);

	// Unchanged: nothing is sent.
	sent.clear();
	kbd_led_work(0);
	EXPECT_TRUE(sent.empty());

	// KDSETLED values up to 7 override the flags; larger ones go back.
	kbd_set_led_mode(0, LED_NUM);
	kbd_led_work(0);
	EXPECT_EQ(kbd_led_state(), LED_NUM);
	kbd_set_led_mode(0, 0xff);
	kbd_led_work(0);
	EXPECT_EQ(kbd_led_state(), KBD_LED_CAPS | KBD_LED_SCROLL);

	// Caps lock typed on the keyboard shows up at the next update.
	input_event(d, EV_KEY, 58, 1);
	input_event(d, EV_KEY, 58, 0);
	kbd_led_work(0);
	EXPECT_EQ(kbd_led_state(), KBD_LED_SCROLL);
}

TEST_F(KbdHandler, ToneBellAndRepeatRate)
{
	struct input_dev *bell = dev({EV_SND}, {});
	input_set_bit(SND_BELL, bell->sndbit);
	sent.clear();
	kd_mksound(750, 0);
	EXPECT_EQ(sent, (std::vector<ev>{{EV_SND, SND_BELL, 1}}));
	sent.clear();
	kd_mksound(0, 0);
	EXPECT_EQ(sent, (std::vector<ev>{{EV_SND, SND_BELL, 0}}));

	struct kbd_repeat rep = {0, 0};
	EXPECT_EQ(kbd_set_repeat(&rep), 0);
	EXPECT_EQ(rep.delay, 0);
	struct input_dev *kb = dev({EV_KEY, EV_REP});
	rep = {400, -1};
	EXPECT_EQ(kbd_set_repeat(&rep), 0);
	EXPECT_EQ(kb->rep[REP_DELAY], 400);
	EXPECT_EQ(rep.delay, 400);
	EXPECT_EQ(rep.period, kb->rep[REP_PERIOD]);
}

} // namespace
