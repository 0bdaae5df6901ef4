// The event filter: duplicates, state bitmaps, fuzz, the bypassed axes,
// which events reach the device and which the handlers; autorepeat with
// the real timer wheel; keycode tables; releases of held keys when a key
// loses its scancode or the device goes.
#include "input_fixture.h"

namespace {

// Feeds event sequences to input_event and compares what comes out on two sides: the events
// recorded by a handler, and those passed to the device's own callback, which are gathered in this
// global list. The handler is registered before the device, so that registering the device
// connects the two; got() depends on that connection and works only while the device is
// registered. The filter cases are table-driven. Separate tests cover stored state, autorepeat,
// the release of held keys, and tables that map scancodes to keycodes.
std::vector<ev> device_events;
int device_event(struct input_dev *, u32 type, u32 code, s32 value)
{
	device_events.push_back({type, code, value});
	return 0;
}

// Also the base of the keycode tests, which set dev themselves instead of calling make() and rely
// on the same TearDown.
struct InputFilter : ::testing::Test {
	rec_handler rec{"rec"};
	struct input_dev *dev = nullptr;

	void SetUp() override
	{
		input_test_boot();
		device_events.clear();
		ASSERT_EQ(input_register_handler(&rec.handler), 0);
	}
	void TearDown() override
	{
		if (dev)
			input_unregister_device(dev);
		input_unregister_handler(&rec.handler);
	}

	// Keys 30 and 31, relative 0, absolute 0 (fuzz 4) and 50, MSC 4,
	// LED 0, sound 1, switch 0, and the types without bitmaps.
	void make(bool preset_rep = false)
	{
		// Type 6 is switched on here although the filter has no entry for it, so the table can
		// show that its evbit alone does not let an event through.
		dev = make_dev("filter", {EV_KEY, EV_REL, EV_ABS, EV_MSC, EV_SW, EV_LED, EV_SND, EV_REP, EV_FF, EV_PWR, 6});
		for (u32 k : {30u, 31u})
			input_set_bit(k, dev->keybit);
		input_set_bit(0, dev->relbit);
		input_set_bit(0, dev->absbit);
		input_set_bit(50, dev->absbit);
		// Fuzz is set for axis 0 only; axis 50 belongs to the range the filter bypasses.
		dev->absfuzz[0] = 4;
		input_set_bit(4, dev->mscbit);
		input_set_bit(0, dev->ledbit);
		input_set_bit(1, dev->sndbit);
		input_set_bit(0, dev->swbit);
		dev->event = device_event;
		// Must be set before registration: values found there mark the device as doing its own
		// repeat and keep the software timer out.
		if (preset_rep) {
			dev->rep[REP_DELAY] = 400;
			dev->rep[REP_PERIOD] = 100;
		}
		ASSERT_EQ(input_register_device(dev), 0);
		ASSERT_NE(rec.handle_of(dev), nullptr);
	}
	// A reference into the live handle, so clearing it clears the recording. Once the device is
	// unregistered the handle is gone, and rec.gone_events has to be read instead.
	std::vector<ev> &got() { return rec.handle_of(dev)->events; }
};

// Events are written as type, code, value. The two output lists are separate because some types
// stop at the handlers and others also go to the device.
struct filter_case {
	const char *what;
	std::vector<ev> in;
	std::vector<ev> to_handlers;
	std::vector<ev> to_device;
};

// Some results need arithmetic or earlier state. With fuzz 4, 106 passes as 103, the midpoint of
// 100 and 106, while 109 is 9 away and passes as it is. The repeat delay 250 is dropped because
// the device already starts with it. The LED value 5 is not compared as plain on or off, so it
// passes and flips the lit LED, after which a 1 counts as a change again. Type 7 was never
// switched on by make().
const filter_case filter_cases[] = {
	{"a press reported twice passes once", {{1, 30, 1}, {1, 30, 1}}, {{1, 30, 1}}, {}},
	{"a release of a key that is up is dropped", {{1, 30, 0}}, {}, {}},
	{"a repeat of a held key passes and keeps it down",
	 {{1, 30, 1}, {1, 30, 2}, {1, 30, 0}},
	 {{1, 30, 1}, {1, 30, 2}, {1, 30, 0}},
	 {}},
	{"keys outside keybit or past 767 are dropped", {{1, 32, 1}, {1, 800, 1}}, {}, {}},
	{"SYN_REPORT twice in a row passes once", {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}}, {}},
	{"a passed event between reports clears sync",
	 {{0, 0, 0}, {2, 0, 5}, {0, 0, 0}},
	 {{0, 0, 0}, {2, 0, 5}, {0, 0, 0}},
	 {}},
	{"SYN_CONFIG goes to both and leaves sync; SYN_MT_REPORT clears it; other codes drop",
	 {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 3, 0}},
	 {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}},
	 {{0, 1, 0}}},
	{"relative 0 and codes outside relbit are dropped", {{2, 0, 0}, {2, 1, 3}, {2, 0, -2}}, {{2, 0, -2}}, {}},
	{"fuzz 4 around 100: 101 and 103 stay 100, 106 eases to 103",
	 {{3, 0, 100}, {3, 0, 101}, {3, 0, 103}, {3, 0, 106}},
	 {{3, 0, 100}, {3, 0, 103}},
	 {}},
	{"fuzz 4 around 100: 109 passes unchanged", {{3, 0, 100}, {3, 0, 109}}, {{3, 0, 100}, {3, 0, 109}}, {}},
	{"bypassed axes pass equal values", {{3, 50, 7}, {3, 50, 7}}, {{3, 50, 7}, {3, 50, 7}}, {}},
	{"LED value 5 toggles a lit LED off",
	 {{17, 0, 1}, {17, 0, 5}, {17, 0, 1}, {17, 0, 1}},
	 {{17, 0, 1}, {17, 0, 5}, {17, 0, 1}},
	 {{17, 0, 1}, {17, 0, 5}, {17, 0, 1}}},
	{"sounds always pass", {{18, 1, 3}, {18, 1, 3}, {18, 0, 1}}, {{18, 1, 3}, {18, 1, 3}}, {{18, 1, 3}, {18, 1, 3}}},
	{"EV_REP: negative, unchanged and unknown codes drop",
	 {{20, 0, -1}, {20, 0, 250}, {20, 0, 500}, {20, 2, 5}},
	 {{20, 0, 500}},
	 {{20, 0, 500}}},
	{"EV_FF negative values drop", {{21, 0, -1}, {21, 0, 1}}, {{21, 0, 1}}, {{21, 0, 1}}},
	{"EV_PWR goes to both", {{22, 5, 1}}, {{22, 5, 1}}, {{22, 5, 1}}},
	{"MSC goes to both when the code is supported", {{4, 4, 7}, {4, 5, 7}}, {{4, 4, 7}}, {{4, 4, 7}}},
	{"a switch passes on changes only", {{5, 0, 1}, {5, 0, 1}, {5, 0, 0}}, {{5, 0, 1}, {5, 0, 0}}, {}},
	{"types outside the table or past 31 are dropped", {{6, 0, 1}, {40, 0, 1}, {7, 0, 1}}, {}, {}},
};

TEST_F(InputFilter, Table)
{
	for (const auto &c : filter_cases) {
		// A new device for each row keeps state from leaking. The first row leaves key 30 down, so
		// on a shared device the release in the second row would pass.
		make();
		// This list outlives the device, so it is emptied after registration and just before the
		// row's events. got() belongs to the new handle and needs no clearing.
		device_events.clear();
		for (const ev &e : c.in)
			input_event(dev, e.type, e.code, e.value);
		// Must come before the unregistration, which takes the handle away.
		EXPECT_EQ(got(), c.to_handlers) << c.what;
		EXPECT_EQ(device_events, c.to_device) << c.what;
		input_unregister_device(dev);
		dev = nullptr;
	}
}

TEST_F(InputFilter, StateFollowsThePassedEvents)
{
	make();
	input_event(dev, EV_KEY, 30, 1);
	input_event(dev, EV_KEY, 30, 2);
	input_event(dev, EV_ABS, 0, 100);
	input_event(dev, EV_ABS, 50, 9);
	input_event(dev, EV_SND, 1, 7);
	input_event(dev, EV_SW, 0, 1);
	EXPECT_TRUE(input_test_bit(30, dev->key));
	EXPECT_EQ(dev->abs[0], 100);
	EXPECT_EQ(dev->abs[50], 0); // bypassed axes are not stored
	// Value 7 is kept as a single bit meaning that the sound is on; the 0 sent below clears it.
	EXPECT_TRUE(input_test_bit(1, dev->snd));
	EXPECT_TRUE(input_test_bit(0, dev->sw));
	input_event(dev, EV_SND, 1, 0);
	EXPECT_FALSE(input_test_bit(1, dev->snd));
}

TEST_F(InputFilter, AutorepeatRunsOnTheTimerWheel)
{
	make();
	// make() left both values at 0, so registration filled in the defaults and turned software
	// repeat on.
	EXPECT_EQ(dev->rep[REP_DELAY], 250);
	EXPECT_EQ(dev->rep[REP_PERIOD], 33);
	input_event(dev, EV_KEY, 30, 1);
	input_event(dev, EV_SYN, SYN_REPORT, 0);
	got().clear();
	run_timers(249);
	EXPECT_TRUE(got().empty());
	run_timers(1);
	// The report sent with a repeat carries value 1, where the driver's own reports carry 0.
	EXPECT_EQ(got(), (std::vector<ev>{{1, 30, 2}, {0, 0, 1}}));
	run_timers(33);
	// One more period of 33 brings another pair, a repeat and its report: 2 + 2 = 4.
	EXPECT_EQ(got().size(), 4u);
	// Repeats leave sync alone: the driver's next report is a duplicate.
	input_event(dev, EV_SYN, SYN_REPORT, 0);
	EXPECT_EQ(got().size(), 4u);
	input_event(dev, EV_KEY, 30, 0);
	got().clear();
	// Twice the delay of 250, so a timer that was still active would have fired.
	run_timers(500);
	EXPECT_TRUE(got().empty());
}

TEST_F(InputFilter, DriverRepeatSettingsTurnSoftwareRepeatOff)
{
	make(true);
	// No timer data means that registration did not set up software repeat.
	EXPECT_EQ(dev->timer.data, 0u);
	input_event(dev, EV_KEY, 30, 1);
	input_event(dev, EV_SYN, SYN_REPORT, 0);
	got().clear();
	// Well past the preset delay of 400.
	run_timers(1000);
	EXPECT_TRUE(got().empty());
	// The driver now has to apply the new period itself, so the event goes to the device as well
	// as the handlers.
	input_event(dev, EV_REP, REP_PERIOD, 50);
	EXPECT_EQ(dev->rep[REP_PERIOD], 50);
	EXPECT_EQ(got(), (std::vector<ev>{{20, 1, 50}}));
	EXPECT_EQ(device_events, (std::vector<ev>{{20, 1, 50}}));
	input_event(dev, EV_KEY, 30, 0);
}

TEST_F(InputFilter, UnregisteringReleasesHeldKeysBeforeTheHandlersGo)
{
	make();
	input_event(dev, EV_KEY, 30, 1);
	input_event(dev, EV_KEY, 31, 1);
	input_event(dev, EV_SYN, SYN_REPORT, 0);
	got().clear();
	input_unregister_device(dev);
	dev = nullptr;
	EXPECT_EQ(rec.disconnects, 1);
	// Held keys are released in code order and closed by a report of value 1. The list is read
	// from rec because the handle no longer exists.
	EXPECT_EQ(rec.gone_events, (std::vector<ev>{{1, 30, 0}, {1, 31, 0}, {0, 0, 1}}));
	EXPECT_EQ(rec.gone_open, 0); // nothing more was delivered before disconnect
}

// --- Keycodes ---

struct InputKeycodes : InputFilter {};

TEST_F(InputKeycodes, DefaultTablesOfEachWidth)
{
	// The device holds a pointer to its table and input_set_keycode writes through it. The values
	// 300 and 70000 do not fit the next narrower entry width.
	static u8 k8[4] = {1, 2, 3, 4};
	static u16 k16[4] = {1, 2, 300, 4};
	static u32 k32[4] = {1, 2, 3, 70000};
	// The field big is the first code too large for the entry: 256 for one byte, 65536 for two.
	// For four bytes it is 0, which skips that check. As 65536 is also over KEY_MAX, the default
	// setter is called directly to reach its own width check.
	struct width_case {
		void *table;
		u32 size;
		int big; // fits only the wider entries
	} cases[] = {{k8, 1, 256}, {k16, 2, 65536}, {k32, 4, 0}};
	for (const auto &c : cases) {
		dev = make_dev("keys", {EV_KEY});
		dev->keycode = c.table;
		dev->keycodesize = c.size;
		dev->keycodemax = 4;
		for (int i = 0; i < 4; i++) {
			int code = (int)((c.size == 1) ? k8[i] : c.size == 2 ? k16[i] : k32[i]);
			// 70000 lies past the end of keybit, so it gets no bit.
			if (code <= KEY_MAX)
				input_set_bit((u32)code, dev->keybit);
		}
		ASSERT_EQ(input_register_device(dev), 0);
		int code = -1;
		EXPECT_EQ(input_get_keycode(dev, 1, &code), 0) << c.size;
		EXPECT_EQ(code, 2);
		EXPECT_EQ(input_get_keycode(dev, 4, &code), -EINVAL) << c.size;
		EXPECT_EQ(input_get_keycode(dev, -1, &code), -EINVAL) << c.size;
		// Scancode 1 goes from 2 to 100. No other entry gives 2, so its bit is cleared while that
		// of 100 is set.
		EXPECT_EQ(input_set_keycode(dev, 1, 100), 0) << c.size;
		EXPECT_EQ(input_get_keycode(dev, 1, &code), 0);
		EXPECT_EQ(code, 100);
		EXPECT_TRUE(input_test_bit(100, dev->keybit));
		EXPECT_FALSE(input_test_bit(2, dev->keybit));
		EXPECT_EQ(input_set_keycode(dev, 4, 5), -EINVAL) << c.size;
		EXPECT_EQ(input_set_keycode(dev, -1, 5), -EINVAL) << c.size;
		// 768 is one past KEY_MAX and is refused whatever the entry width.
		EXPECT_EQ(input_set_keycode(dev, 0, 768), -EINVAL) << c.size;
		// A default setter refuses a code its entries cannot hold.
		if (c.big)
			EXPECT_EQ(input_default_setkeycode(dev, 0, c.big), -EINVAL) << c.size;
		// An entry size of 0 means there is no usable table, so even scancode 0 is refused. The
		// size is restored before the device is unregistered.
		dev->keycodesize = 0;
		EXPECT_EQ(input_get_keycode(dev, 0, &code), -EINVAL);
		EXPECT_EQ(input_set_keycode(dev, 0, 9), -EINVAL);
		dev->keycodesize = c.size;
		input_unregister_device(dev);
		dev = nullptr;
	}
}

TEST_F(InputKeycodes, AnOldCodeStillMappedKeepsItsBit)
{
	// Code 30 is given by two scancodes, so its bit may go only when both have been remapped.
	static u8 table[3] = {30, 30, 31};
	dev = make_dev("keys", {EV_KEY});
	dev->keycode = table;
	dev->keycodesize = 1;
	dev->keycodemax = 3;
	input_set_bit(30, dev->keybit);
	input_set_bit(31, dev->keybit);
	ASSERT_EQ(input_register_device(dev), 0);
	ASSERT_EQ(input_set_keycode(dev, 0, 40), 0);
	EXPECT_TRUE(input_test_bit(30, dev->keybit)); // scancode 1 still gives it
	ASSERT_EQ(input_set_keycode(dev, 1, 41), 0);
	EXPECT_FALSE(input_test_bit(30, dev->keybit));
}

TEST_F(InputKeycodes, RemovingAHeldKeysCodeReleasesIt)
{
	static u8 table[2] = {30, 31};
	dev = make_dev("keys", {EV_KEY});
	dev->keycode = table;
	dev->keycodesize = 1;
	dev->keycodemax = 2;
	input_set_bit(30, dev->keybit);
	input_set_bit(31, dev->keybit);
	ASSERT_EQ(input_register_device(dev), 0);
	input_event(dev, EV_KEY, 30, 1);
	input_event(dev, EV_SYN, SYN_REPORT, 0);
	got().clear();
	// Nothing can send a release for 30 once its scancode gives 45, so the core sends one itself,
	// followed by a report.
	ASSERT_EQ(input_set_keycode(dev, 0, 45), 0);
	EXPECT_EQ(got(), (std::vector<ev>{{1, 30, 0}, {0, 0, 1}}));
	EXPECT_FALSE(input_test_bit(30, dev->key));
	// A held key whose code stays mapped is left alone.
	input_event(dev, EV_KEY, 31, 1);
	got().clear();
	// Scancode 0 goes from 45 to 31. The code that disappears is 45, which is up, so no release is
	// due; 31 is held and now has two scancodes.
	ASSERT_EQ(input_set_keycode(dev, 0, 31), 0);
	EXPECT_TRUE(got().empty());
	EXPECT_TRUE(input_test_bit(31, dev->key));
}

} // namespace
