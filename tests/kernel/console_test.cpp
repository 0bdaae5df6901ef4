// Consoles: "console=" parsing, registration order, the preferred console
// chosen on the command line, boot-console hand-over and replay.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "ktypes.h"
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/errno.h>

namespace {

// Drives the console list through in-memory consoles that append what they are sent to a string,
// so that list order, flags and received text can all be compared. The list head, the "console="
// table and the selected and preferred slots are globals, so the fixture takes the recording
// console out before a test and puts it back afterwards. A test fills the table first if it needs
// choices, then registers its consoles, and reads the result from the list or from the log bytes
// added since a mark. fake_tty is a bare address to compare with; nothing here dereferences it.
struct tty_driver *const fake_tty = (struct tty_driver *)0x1000;

// con has to stay the first member: sink_write gets a console pointer and casts it straight back
// to the sink.
struct sink {
	struct console con;
	std::string got;
};
void sink_write(struct console *c, const char *t, unsigned n) { reinterpret_cast<sink *>(c)->got.append(t, n); }
struct tty_driver *sink_device(struct console *c, int *index)
{
	*index = c->index;
	return fake_tty;
}
// Wipes the whole console record, list link included, so it must not be used on a console that is
// still registered. An index of -1 leaves the line number for registration to fill in.
void sink_init(sink &s, const char *name, short index, short flags, bool has_device)
{
	s.con = {};
	strcpy(s.con.name, name);
	s.con.write = sink_write;
	s.con.device = has_device ? sink_device : nullptr;
	s.con.flags = flags;
	s.con.index = index;
	s.got.clear();
}

std::vector<std::string> list_names()
{
	std::vector<std::string> v;
	for (struct console *c = console_drivers; c; c = c->next)
		v.push_back(std::string(c->name) + std::to_string(c->index) + ((c->flags & CON_CONSDEV) ? "*" : ""));
	return v;
}

// Positions in the log run on freely and are masked only when a byte is fetched: with a ring of
// 65536 bytes, position 65537 reads slot 1. The mark must be less than one ring behind log_end, or
// its oldest bytes have been overwritten.
std::string log_since(u32 mark)
{
	std::string s;
	for (u32 i = mark; i != log_end; i++)
		s.push_back(log_buf[i & (log_buf_len - 1)]);
	return s;
}

// Each test starts from an empty list and no "console=" choices, and puts
// the recording console back afterwards.
class consoles : public ::testing::Test {
protected:
	struct console *saved_head;
	short saved_flags;
	void SetUp() override
	{
		// A console must already be registered here, since its flags are read through the head.
		saved_head = console_drivers;
		saved_flags = saved_head->flags;
		console_drivers = nullptr;
		memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = preferred_console = -1;
		console_set_on_cmdline = 0;
	}
	void TearDown() override
	{
		// The test's sinks were locals of its body and are gone by now, so the head is replaced
		// without walking the list.
		console_drivers = saved_head;
		saved_head->flags = saved_flags;
		saved_head->next = nullptr;
		memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = preferred_console = -1;
	}
	void console_option(const char *value)
	{
		// The parser takes writable text, and the options pointers in the table are read after the
		// call, so the text lives in static storage. Eight slots are used in turn; a value may
		// have at most 31 characters.
		static char store[8][32];
		static int n;
		char *s = store[n++ % 8];
		strcpy(s, value);
		EXPECT_EQ(console_setup(s), 1) << value;
	}
};

} // namespace

TEST_F(consoles, console_option_names_indices_and_options)
{
	struct option_case {
		const char *value;
		const char *name;
		int index;
		const char *options;
	};
	// Row i is expected in table slot i, so no two rows may name the same console. A value that
	// starts with a digit gets the name ttyS. In the last row the cut to 11 characters drops the
	// final 3, which is why its index is 0.
	const option_case cases[] = {
		{"0,115200", "ttyS", 0, "115200"},
		{"ttyS1", "ttyS", 1, nullptr},
		{"tty0", "tty", 0, nullptr},
		{"ttyUSB12,9600n8", "ttyUSB", 12, "9600n8"},
		{"lp", "lp", 0, nullptr},
		{"averyverylongname3", "averyve", 0, nullptr}, // 11 characters kept, 7 in the table
	};
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		const auto &c = cases[i];
		console_option(c.value);
		EXPECT_EQ(selected_console, (int)i) << c.value;
		EXPECT_STREQ(console_cmdline[i].name, c.name) << c.value;
		EXPECT_EQ(console_cmdline[i].index, c.index) << c.value;
		if (c.options)
			EXPECT_STREQ(console_cmdline[i].options, c.options) << c.value;
		else
			EXPECT_EQ(console_cmdline[i].options, nullptr) << c.value;
	}
	EXPECT_EQ(console_set_on_cmdline, 1);

	// The same name and index selects the old entry; the ninth new one does not fit.
	EXPECT_EQ(console_add_preferred("ttyS", 1, nullptr), 0);
	EXPECT_EQ(selected_console, 1);
	// The six rows above hold slots 0 to 5, so "a" and "b" take 6 and 7 and the table of eight is
	// full when "c" comes.
	EXPECT_EQ(console_add_preferred("a", 1, nullptr), 0);
	EXPECT_EQ(console_add_preferred("b", 1, nullptr), 0);
	EXPECT_EQ(console_add_preferred("c", 1, nullptr), -E2BIG);
	// The result is the slot of the renamed entry, here 1, or -1 when no entry has the old name
	// and index.
	EXPECT_EQ(console_cmdline_rename("ttyS", 1, "ttyAM", 3, nullptr), 1);
	EXPECT_STREQ(console_cmdline[1].name, "ttyAM");
	EXPECT_EQ(console_cmdline_rename("ttyS", 9, "x", 0, nullptr), -1);
}

TEST_F(consoles, registration_order_and_preferred_flag)
{
	sink a, b, c;
	sink_init(a, "a", -1, 0, false);
	sink_init(b, "b", 0, 0, false);
	sink_init(c, "ttyS", 0, 0, true);
	EXPECT_EQ(register_console(&a.con), 0);
	EXPECT_EQ(register_console(&b.con), 0);
	// The first console was given index -1 and shows up as a0: with no table entry to take a line
	// from, it gets 0. Neither has a device, so there is no star yet.
	EXPECT_EQ(list_names(), (std::vector<std::string>{"a0", "b0"})) << "first at the head, later ones second";
	EXPECT_EQ(register_console(&c.con), 0);
	EXPECT_EQ(list_names(), (std::vector<std::string>{"ttyS0*", "a0", "b0"})) << "a console with a device is preferred";
	int idx = -1;
	// The driver and the line both come from sink_device of the one console here that has a
	// device.
	EXPECT_EQ(console_tty_driver(&idx), fake_tty);
	EXPECT_EQ(idx, 0);
	EXPECT_EQ(unregister_console(&c.con), 0);
	EXPECT_EQ(list_names(), (std::vector<std::string>{"a0*", "b0"})) << "the new head becomes preferred";
	// A console that is no longer on the list gives 1, not a negative error.
	EXPECT_EQ(unregister_console(&c.con), 1);

	// A stopped console gets nothing until it is started again.
	console_stop(&b.con);
	printk(KERN_ERR "while stopped\n");
	EXPECT_EQ(b.got.find("while stopped"), std::string::npos);
	console_start(&b.con);
	printk(KERN_ERR "started\n");
	EXPECT_NE(b.got.find("started\n"), std::string::npos);
}

TEST_F(consoles, command_line_chooses_the_consoles)
{
	console_option("ttyS1,9600");
	console_option("tty0");
	// Static, because a lambda used as a plain function pointer cannot capture a local.
	static std::string seen_options;
	sink serial, vt, other;
	sink_init(serial, "ttyS", -1, 0, true);
	serial.con.setup = [](struct console *, char *opts) {
		seen_options = opts ? opts : "(none)";
		return 0;
	};
	sink_init(vt, "tty", -1, 0, true);
	sink_init(other, "lp", -1, 0, false);

	EXPECT_EQ(register_console(&serial.con), 0);
	EXPECT_EQ(serial.con.index, 1) << "an unset index takes the entry's";
	EXPECT_EQ(seen_options, "9600");
	EXPECT_FALSE(serial.con.flags & CON_CONSDEV) << "the last console= is the preferred one";
	EXPECT_EQ(register_console(&vt.con), 0);
	EXPECT_TRUE(vt.con.flags & CON_CONSDEV);
	EXPECT_EQ(register_console(&other.con), 1) << "not named on the command line";
	// The vt registered second but stands first: being the preferred console puts it at the head.
	EXPECT_EQ(list_names(), (std::vector<std::string>{"tty0*", "ttyS1"}));

	// A console whose set-up refuses the entry's options stays out.
	sink bad;
	sink_init(bad, "tty", 0, 0, true);
	bad.con.setup = [](struct console *, char *) { return -EIO; };
	// With the vt gone, the refused console is the only one claiming the tty0 entry. Its -EIO is
	// not passed on: registration answers 1.
	unregister_console(&vt.con);
	EXPECT_EQ(register_console(&bad.con), 1);
	EXPECT_FALSE(bad.con.flags & CON_ENABLED);
}

TEST_F(consoles, real_console_takes_over_from_the_boot_console)
{
	printk(KERN_INFO "early text\n");
	sink boot, real;
	sink_init(boot, "udbg", 0, CON_BOOT | CON_PRINTBUFFER, false);
	// Asks for a replay just as the boot console does, yet must not get one, because the boot
	// console has already shown the early text.
	sink_init(real, "ttyS", 0, CON_PRINTBUFFER, true);
	EXPECT_EQ(register_console(&boot.con), 0);
	EXPECT_NE(boot.got.find("early text\n"), std::string::npos) << "the print-buffer flag replays the log";
	EXPECT_NE(boot.got.find("bootconsole [udbg0] enabled\n"), std::string::npos);

	// Taken after the boot console's own message, so the comparison below sees the hand-over line
	// alone.
	u32 mark = log_end;
	EXPECT_EQ(register_console(&real.con), 0);
	EXPECT_EQ(list_names(), (std::vector<std::string>{"ttyS0*"}));
	EXPECT_EQ(log_since(mark), "<6>console [ttyS0] enabled, bootconsole disabled\n");
	EXPECT_EQ(real.got.find("early text"), std::string::npos) << "the early text is not printed twice";
	// The level prefix "<6>" is kept in the log but not sent to a console.
	EXPECT_EQ(real.got, "console [ttyS0] enabled, bootconsole disabled\n");
	EXPECT_EQ(boot.got.find("bootconsole disabled"), std::string::npos)
		<< "the boot console shares the real one's port: the line goes out once";

	// Too late for another boot console now.
	sink late;
	sink_init(late, "early", 0, CON_BOOT, false);
	mark = log_end;
	EXPECT_EQ(register_console(&late.con), 1);
	EXPECT_EQ(log_since(mark), "<6>Too late to register bootconsole early0\n");
}

TEST_F(consoles, boot_consoles_go_at_the_late_start_up_call)
{
	sink boot, other;
	sink_init(boot, "udbg", 0, CON_BOOT, false);
	sink_init(other, "lp", 0, 0, false);
	register_console(&boot.con);
	register_console(&other.con); // not preferred: the boot console stays
	EXPECT_EQ(list_names(), (std::vector<std::string>{"udbg0", "lp0"}));
	u32 mark = log_end;
	EXPECT_EQ(boot_consoles_off(), 0);
	EXPECT_EQ(log_since(mark), "<6>turn off boot console udbg0\n");
	// lp0 moves up without a star, unlike a0 in the earlier test: the console removed here did not
	// carry the flag.
	EXPECT_EQ(list_names(), (std::vector<std::string>{"lp0"}));
}

// With no real console enabled (a "console=" naming nothing there is) the
// boot console is the only output left: it stays.
TEST_F(consoles, a_boot_console_stays_without_a_real_one)
{
	sink boot;
	sink_init(boot, "udbg", 0, CON_BOOT, false);
	register_console(&boot.con);
	EXPECT_EQ(list_names(), (std::vector<std::string>{"udbg0"}));
	u32 mark = log_end;
	EXPECT_EQ(boot_consoles_off(), 0);
	EXPECT_EQ(log_since(mark), "<4>No real console enabled: boot console udbg0 stays\n");
	EXPECT_EQ(list_names(), (std::vector<std::string>{"udbg0"}));
}

TEST_F(consoles, unblank_reaches_every_enabled_console)
{
	static int unblanked;
	sink a;
	sink_init(a, "a", 0, 0, false);
	a.con.unblank = [] { unblanked++; };
	register_console(&a.con);
	console_unblank_all();
	EXPECT_EQ(unblanked, 1);
	oops_in_progress = 1;
	console_unblank_all();
	EXPECT_EQ(unblanked, 2) << "during an oops when the lock is free";
	oops_in_progress = 0;
	// The lock must be free again after both calls, the one made during the oops included.
	EXPECT_EQ(console_locked_state(), 0);
}
