// A console record over a driver that keeps its own cell grid, so that a
// test sees both what the record's buffer holds and what reached the
// display; and a terminal whose responses are read back from its flip
// buffer.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>
#include <orvane/kbd_kern.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/console.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>

// What the display shows and what the driver was asked.
struct grid_display {
	std::vector<u16> cells;
	int cols = 0, rows = 0;
	int putcs_calls = 0, putc_calls = 0, clear_calls = 0, bmove_calls = 0, scroll_calls = 0;
	int cursor_draws = 0, cursor_erases = 0, palette_loads = 0, scrolldelta = 0;
	std::vector<int> blank_levels;
	int blank_answer = 0;
	std::vector<int> run_lengths; // count of each putcs
};

struct vt_console_fixture {
	struct vc_record vc {};
	std::vector<u16> buf;
	grid_display disp;
	struct tty *tty = nullptr;

	vt_console_fixture(unsigned cols, unsigned rows, unsigned number = 0, bool visible = true);
	~vt_console_fixture();

	// Writes through the terminal's write method; returns its result.
	int write(const std::string &s);
	// The buffer's row y as text (glyphs as bytes), blanks trimmed at the end.
	std::string row(unsigned y) const;
	u16 cell(unsigned x, unsigned y) const;
	u8 glyph(unsigned x, unsigned y) const { return (u8)cell(x, y); }
	u8 attr(unsigned x, unsigned y) const { return (u8)(cell(x, y) >> 8); }
	// Bytes queued to the terminal's input since the last call.
	std::string responses();
	// The display matches the buffer cell for cell.
	::testing::AssertionResult display_matches() const;
};

// Moves jiffies on and runs the timers due.
void vt_run_timers(unsigned ticks);
// The driver the fixture binds.
extern const struct vt_driver_ops grid_driver_ops;
