// Display services: blanking and its timer, the console work, cursor and
// pointer highlights, inversion, redraws, and the kernel-message console.
#include <cstring>
#include "vt_fixture.h"
#include <asm/host-user.h>

namespace {

void locked_poke()
{
	acquire_console_mutex();
	vt_poke_blank();
	release_console_mutex();
}

// Declare it after the fixture: it is then destroyed first, while the console that its destructor
// pokes still exists. The member initializer saves `consoleblank` before the constructor body
// overwrites it.
struct blank_env {
	int saved_blank = consoleblank;
	blank_env(int seconds)
	{
		consoleblank = seconds;
		vt_ignore_poke = 0;
		vt_vesa_level = 0;
		vt_powerdown_interval = 0;
		// Comes last so that the timer starts from the interval and levels set above; tests that
		// want power-down set its variables afterwards.
		vt_blank_start();
	}
	~blank_env()
	{
		// With interval 0 the poke unblanks without arming the timer again. The saved interval
		// goes back only after that, and the last call drains queued work so that none runs in a
		// later test.
		consoleblank = 0;
		locked_poke();
		consoleblank = saved_blank;
		vt_blank_state = VT_BLANK_OFF;
		fake_workqueue_run();
	}
};

// A linked timer has a non-null `next`, so this tells whether the timer is pending without running
// it.
bool timer_armed() { return vt_console_timer.links.next != nullptr; }

TEST(vt_display, blanks_after_the_interval_and_a_poke_unblanks)
{
	vt_console_fixture f(10, 4);
	blank_env env(600);
	EXPECT_EQ(vt_blank_state, VT_BLANK_WAIT);
	EXPECT_TRUE(timer_armed());
	// One second short of the 600, so the screen must still be lit; the next HZ completes the
	// interval.
	vt_run_timers(599 * HZ);
	fake_workqueue_run();
	EXPECT_EQ(console_blanked, 0);
	vt_run_timers(HZ);
	fake_workqueue_run();
	EXPECT_EQ(console_blanked, 1);
	EXPECT_EQ(f.disp.blank_levels, std::vector<int>{1});
	EXPECT_FALSE(timer_armed());

	// Writes while blanked reach the buffer only.
	std::vector<u16> shown = f.disp.cells;
	f.write("abc");
	EXPECT_EQ(f.disp.cells, shown);

	// A key press pokes through the console work; the driver asks for a redraw.
	f.disp.blank_answer = 1;
	vt_poke_pending = 1;
	vt_schedule_work();
	fake_workqueue_run();
	EXPECT_EQ(console_blanked, 0);
	EXPECT_EQ(f.disp.blank_levels, (std::vector<int>{1, 0}));
	EXPECT_EQ(vt_blank_state, VT_BLANK_WAIT);
	EXPECT_TRUE(timer_armed());
	EXPECT_TRUE(f.display_matches());
}

TEST(vt_display, interval_zero_arms_nothing)
{
	vt_console_fixture f(10, 4);
	blank_env env(600);
	// The parameter is in minutes, so 0 gives 0 seconds. The timer armed by `blank_env` must be
	// removed by this write, and the poke below must not arm it again.
	f.write("\033[9;0]");
	EXPECT_EQ(consoleblank, 0);
	EXPECT_FALSE(timer_armed());
	locked_poke();
	EXPECT_FALSE(timer_armed());
	vt_run_timers(10000 * HZ);
	fake_workqueue_run();
	EXPECT_EQ(console_blanked, 0);
}

TEST(vt_display, ignore_poke_holds_the_blank_until_an_explicit_unblank)
{
	vt_console_fixture f(10, 4);
	blank_env env(600);
	acquire_console_mutex();
	vt_ignore_poke = 1;
	do_blank_screen(0);
	release_console_mutex();
	EXPECT_EQ(console_blanked, 1);
	// A poke leaves the screen dark while `vt_ignore_poke` is set. The explicit unblank works
	// regardless and also clears the flag.
	locked_poke();
	EXPECT_EQ(console_blanked, 1);
	acquire_console_mutex();
	do_unblank_screen(0);
	release_console_mutex();
	EXPECT_EQ(console_blanked, 0);
	EXPECT_EQ(vt_ignore_poke, 0);
}

TEST(vt_display, power_down_follows_the_blank)
{
	vt_console_fixture f(10, 4);
	blank_env env(60);
	vt_vesa_level = 2;
	// This interval is in jiffies, while `consoleblank` is in seconds. The first expiry blanks
	// with level 1 and waits in the power-down state; the second, 5 seconds later, sends 3 for
	// level 2 and leaves nothing to time.
	vt_powerdown_interval = 5 * HZ;
	vt_run_timers(60 * HZ);
	fake_workqueue_run();
	EXPECT_EQ(f.disp.blank_levels, std::vector<int>{1});
	EXPECT_EQ(vt_blank_state, VT_BLANK_POWERDOWN);
	vt_run_timers(5 * HZ);
	fake_workqueue_run();
	EXPECT_EQ(f.disp.blank_levels, (std::vector<int>{1, 3}));
	EXPECT_EQ(vt_blank_state, VT_BLANK_OFF);
}

TEST(vt_display, graphics_mode_blanks_and_unblank_of_a_missing_console)
{
	vt_console_fixture f(10, 4);
	acquire_console_mutex();
	do_blank_screen(1);
	EXPECT_EQ(console_blanked, 1);
	EXPECT_EQ(f.disp.blank_levels, std::vector<int>{-1});
	// With the foreground slot empty, the unblank must log and return with the screen still
	// blanked. The message counts from 1, so console 0 appears as tty 1. The slot is refilled
	// before the second attempt, which succeeds.
	vc_cons[0].d = nullptr;
	fake_printk_clear();
	do_unblank_screen(1);
	EXPECT_EQ(console_blanked, 1);
	vc_cons[0].d = &f.vc;
	release_console_mutex();
	EXPECT_NE(std::string(fake_printk_log).find("unblank_screen: tty 1 not allocated ??"), std::string::npos);
	acquire_console_mutex();
	do_unblank_screen(1);
	release_console_mutex();
	EXPECT_EQ(console_blanked, 0);
}

TEST(vt_display, soft_cursor_and_cell_access)
{
	vt_console_fixture f(10, 4);
	f.write("ab");
	acquire_console_mutex();
	// Software cursor with xor mask 0x77 on the attribute.
	f.vc.cursor_type = VT_CUR_SW | (0x77u << 8);
	vt_set_cursor(&f.vc);
	u16 *at = (u16 *)f.vc.pos;
	// The raw cell holds the cursor: attribute 0x07 ^ 0x77 = 0x70, so 0x0720 reads 0x7020.
	// `vt_cell_read` returns the cell underneath instead.
	EXPECT_EQ(vt_cell_get(at), 0x7020);
	EXPECT_EQ(vt_cell_read(&f.vc, at), 0x0720);
	EXPECT_TRUE(f.display_matches());
	// A write at the cursor takes the new cell and draws the cursor over it.
	vt_cell_write(&f.vc, 0x0741, at);
	EXPECT_EQ(vt_cell_read(&f.vc, at), 0x0741);
	EXPECT_EQ(vt_cell_get(at), 0x7041);
	vt_hide_cursor(&f.vc);
	EXPECT_EQ(vt_cell_get(at), 0x0741);
	EXPECT_EQ(vt_soft_cursor_saved, -1);
	// Out-of-range coordinates are clamped to the last column and row, 9 and 3 on this 10 x 4
	// screen.
	unsigned char xy[2] = {200, 200};
	vt_putxy(&f.vc, xy);
	vt_getxy(&f.vc, xy);
	EXPECT_EQ(xy[0], 9);
	EXPECT_EQ(xy[1], 3);
	release_console_mutex();
}

TEST(vt_display, pointer_and_inversion_stay_on_the_screen)
{
	vt_console_fixture f(10, 4);
	f.write("abcdefghij");
	acquire_console_mutex();
	// Offsets are in bytes, two per cell: cell 12 is column 2 of row 1, a blank because the text
	// fills row 0 exactly.
	vt_mouse_pointer(&f.vc, 2 * 12);
	EXPECT_EQ(f.cell(2, 1), 0x0720 ^ 0x7700);
	vt_mouse_pointer(&f.vc, -1);
	EXPECT_EQ(f.cell(2, 1), 0x0720);
	std::vector<u16> before = f.buf;
	// The screen has 40 cells, so byte 80 is the first offset past it. Neither this nor the huge
	// offset may change the buffer.
	vt_mouse_pointer(&f.vc, 2 * 40);
	vt_mouse_pointer(&f.vc, 1 << 30);
	EXPECT_EQ(f.buf, before);
	vt_mouse_pointer(&f.vc, -1);

	// Four cells from cell 8 are columns 8 and 9 of row 0, then 0 and 1 of row 1. Inverting swaps
	// the colour nibbles, 0x07 to 0x70, so a second call restores the buffer.
	vt_invert_screen(&f.vc, 2 * 8, 2 * 4, 0);
	EXPECT_EQ(f.attr(7, 0), 0x07);
	EXPECT_EQ(f.attr(8, 0), 0x70);
	EXPECT_EQ(f.attr(1, 1), 0x70);
	EXPECT_EQ(f.attr(2, 1), 0x07);
	vt_invert_screen(&f.vc, 2 * 8, 2 * 4, 0);
	EXPECT_EQ(f.buf, before);
	// Past the end: clipped to the screen; before the start: refused.
	vt_invert_screen(&f.vc, 2 * 38, 1 << 20, 0);
	EXPECT_EQ(f.attr(8, 3), 0x70);
	EXPECT_EQ(f.attr(9, 3), 0x70);
	vt_invert_screen(&f.vc, -2, 8, 0);
	vt_invert_screen(&f.vc, 1 << 30, 8, 0);
	EXPECT_EQ(f.attr(0, 0), 0x07);
	EXPECT_TRUE(f.display_matches());
	release_console_mutex();
}

TEST(vt_display, redraw_on_switch_shows_the_new_console_in_runs)
{
	vt_console_fixture a(10, 2, 0);
	vt_console_fixture b(10, 2, 1, false);
	b.write("x\033[31my");
	acquire_console_mutex();
	// Drops the runs recorded so far, so that the list checked below comes from the redraw alone.
	b.disp.run_lengths.clear();
	redraw_screen(&b.vc, 1);
	release_console_mutex();
	EXPECT_EQ(fg_console, 1);
	EXPECT_EQ(vt_display_fg, &b.vc);
	EXPECT_TRUE(b.display_matches());
	// Row 0: "x", then "y" in another colour, then blanks; row 1 blanks.
	EXPECT_EQ(b.disp.run_lengths, (std::vector<int>{1, 1, 8, 10}));
	// Switching to the shown console does nothing.
	acquire_console_mutex();
	b.disp.run_lengths.clear();
	redraw_screen(&b.vc, 1);
	release_console_mutex();
	EXPECT_TRUE(b.disp.run_lengths.empty());
	a.write("hidden");
	EXPECT_EQ(a.row(0), "hidden");
}

TEST(vt_display, scroll_back_requests_reach_the_driver_through_the_work)
{
	vt_console_fixture f(10, 4);
	// The 0 counts as 2 lines back on this 4-row screen, and both requests add up before the work
	// runs: -2 + 5 = 3.
	vt_scroll_back(&f.vc, 0);
	vt_scroll_forward(&f.vc, 5);
	fake_workqueue_run();
	EXPECT_EQ(f.disp.scrolldelta, 3);
	EXPECT_EQ(vt_scroll_delta, 0);
}

// Opens the message path for one test. The destructor also resets the target, which the test
// changes, so later tests start from the foreground console.
struct kmsg_env {
	kmsg_env() { vt_console_ready = 1; }
	~kmsg_env()
	{
		vt_console_ready = 0;
		vt_kmsg_target = 0;
	}
};

void print(const std::string &s) { vt_console_print(&vt_console, s.data(), (unsigned)s.size()); }

TEST(vt_display, kernel_messages_wrap_and_follow_the_target)
{
	vt_console_fixture f(80, 25);
	kmsg_env env;
	std::string msg;
	for (int i = 0; i < 100; i++)
		msg += (char)('a' + i % 26);
	// 100 characters on 80 columns fill row 0 and put 20 on row 1, leaving the cursor at column
	// 20.
	print(msg);
	EXPECT_EQ(f.row(0), msg.substr(0, 80));
	EXPECT_EQ(f.row(1), msg.substr(80));
	EXPECT_EQ(f.vc.x, 20u);
	EXPECT_EQ(f.vc.y, 1u);
	EXPECT_TRUE(f.display_matches());

	print("\r\n" + std::string(80, 'z'));
	EXPECT_EQ(f.vc.x, 79u);
	EXPECT_TRUE(f.vc.need_wrap);
	// The pending wrap puts 'a' at the start of row 3; the backspace then lets 'c' replace 'b'.
	// Here "\n" also returns to column 0, unlike a line feed written to the terminal.
	print("ab\bc\n");
	EXPECT_EQ(f.row(3), "ac");
	EXPECT_EQ(f.vc.x, 0u);
	EXPECT_EQ(f.vc.y, 4u);

	// A target that does not exist: the foreground console.
	vt_kmsg_target = 7;
	print("fg");
	EXPECT_EQ(f.row(4), "fg");
	// Targets count from 1, so 7 means the console numbered 6. It is not shown, so its buffer
	// takes the text without a driver call.
	vt_console_fixture other(80, 25, 6, false);
	other.disp.putcs_calls = 0;
	print("to 7");
	EXPECT_EQ(other.row(0), "to 7");
	EXPECT_EQ(other.disp.putcs_calls, 0);

	// Before the consoles are ready, or with the console in graphics: nothing.
	vt_kmsg_target = 0;
	vt_console_ready = 0;
	print("late");
	vt_console_ready = 1;
	f.vc.display_mode = VT_DISP_GRAPHICS;
	print("gfx");
	f.vc.display_mode = VT_DISP_TEXT;
	EXPECT_EQ(f.row(5), "");

	int index = -5;
	struct console c = vt_console;
	EXPECT_EQ(vt_console_device(&c, &index), vt_tty_driver);
	EXPECT_EQ(index, fg_console);
	c.index = 3;
	vt_console_device(&c, &index);
	EXPECT_EQ(index, 2);
	EXPECT_STREQ(vt_console.name, "tty");
	EXPECT_EQ(vt_console.flags, CON_PRINTBUFFER);
}

TEST(vt_display, colour_maps_from_user_memory)
{
	vt_console_fixture f(10, 4);
	// `vt_set_cmap` overwrites the global default colours, so they are saved here and put back at
	// the end for the other tests.
	int saved[3][16];
	std::memcpy(saved[0], default_red, sizeof(saved[0]));
	std::memcpy(saved[1], default_grn, sizeof(saved[1]));
	std::memcpy(saved[2], default_blu, sizeof(saved[2]));
	unsigned char *user = (unsigned char *)host_user_map(HOST_USER_PAGE);
	for (int i = 0; i < 48; i++)
		user[i] = (unsigned char)(i * 5 + 1);
	int loads = f.disp.palette_loads;
	EXPECT_EQ(vt_set_cmap((const unsigned char __user *)user), 0);
	// The bytes come as red, green, blue triples: byte 3 is the red of entry 1, 3 * 5 + 1 = 16,
	// and byte 47 the blue of entry 15.
	EXPECT_EQ(f.vc.palette[3], 16);
	EXPECT_EQ(default_blu[15], 47 * 5 + 1);
	EXPECT_EQ(f.disp.palette_loads, loads + 1);
	std::memset(user + 100, 0xee, 48);
	EXPECT_EQ(vt_get_cmap((unsigned char __user *)(user + 100)), 0);
	EXPECT_EQ(std::memcmp(user, user + 100, 48), 0);

	// Bytes past the mapping read as 0; writes past it are skipped.
	unsigned char *edge = user + HOST_USER_PAGE - 24;
	std::memset(edge, 9, 24);
	EXPECT_EQ(vt_set_cmap((const unsigned char __user *)edge), 0);
	EXPECT_EQ(default_red[0], 9);
	EXPECT_EQ(default_red[8], 0);
	EXPECT_EQ(f.vc.palette[47], 0);
	EXPECT_EQ(vt_get_cmap((unsigned char __user *)edge), 0);
	host_user_unmap();
	std::memcpy(default_red, saved[0], sizeof(saved[0]));
	std::memcpy(default_grn, saved[1], sizeof(saved[1]));
	std::memcpy(default_blu, saved[2], sizeof(saved[2]));
}

} // namespace
