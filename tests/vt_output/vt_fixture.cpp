/*
 * Runs a console record against a driver whose screen is a plain array of cells, so tests can
 * compare what was drawn with what the record's buffer holds. Driver callbacks receive just the
 * record, look up its fixture in a shared map, then change that fixture's grid and count the call.
 * The constructor enters the fixture in the map before binding the driver, publishes the record in
 * the console globals, and resets it under the console mutex; the destructor withdraws it from
 * those globals again. Timers run only when a test advances the clock.
 */
#include <cstdlib>
#include <map>
#include "vt_fixture.h"
#include <orvane/hardirq.h>

namespace {

// Keyed by the address of the record embedded in each fixture, so a fixture has to stay where it
// was built. A lookup for an unregistered record throws from at().
std::map<const struct vc_record *, vt_console_fixture *> fixtures;

grid_display &disp_of(struct vc_record *vc) { return fixtures.at(vc)->disp; }

void put_cell(grid_display &d, int y, int x, u16 v)
{
	// A fatal assertion returns from this function alone: the bad cell is reported and skipped,
	// while the caller's loop goes on to the next one.
	ASSERT_TRUE(y >= 0 && y < d.rows && x >= 0 && x < d.cols) << "cell " << x << "," << y << " off the display";
	d.cells[(size_t)y * d.cols + x] = v;
}

const char *g_startup() { return "grid device"; }
void g_init(struct vc_record *, int) {}
void g_clear(struct vc_record *vc, int y, int x, int h, int w)
{
	grid_display &d = disp_of(vc);
	d.clear_calls++;
	for (int r = y; r < y + h; r++)
		for (int c = x; c < x + w; c++)
			put_cell(d, r, c, vc->erase_cell);
}
void g_putc(struct vc_record *vc, int cell, int y, int x)
{
	grid_display &d = disp_of(vc);
	d.putc_calls++;
	put_cell(d, y, x, (u16)cell);
}
void g_putcs(struct vc_record *vc, const u16 *cells, int count, int y, int x)
{
	grid_display &d = disp_of(vc);
	d.putcs_calls++;
	d.run_lengths.push_back(count);
	for (int i = 0; i < count; i++)
		put_cell(d, y, x + i, vt_cell_get(cells + i));
}
void g_cursor(struct vc_record *vc, int mode)
{
	grid_display &d = disp_of(vc);
	(mode == VT_CUR_DRAW ? d.cursor_draws : d.cursor_erases)++;
}
// Moves the display's rows and answers 0: the core still moves the buffer.
int g_scroll(struct vc_record *vc, int top, int bottom, int dir, int lines)
{
	grid_display &d = disp_of(vc);
	d.scroll_calls++;
	// Rows are read from a snapshot, since source and target overlap and a row may be overwritten
	// before it is needed.
	std::vector<u16> old = d.cells;
	for (int r = top; r < bottom; r++) {
		// Scrolling 0..25 up by 2 fills row 22 from row 24; rows 23 and 24 would come from 25 and
		// 26, outside the region, and get the erase cell instead.
		int src = dir == VT_SCROLL_UP ? r + lines : r - lines;
		for (int c = 0; c < d.cols; c++)
			d.cells[(size_t)r * d.cols + c] =
				src >= top && src < bottom ? old[(size_t)src * d.cols + c] : vc->erase_cell;
	}
	return 0;
}
void g_bmove(struct vc_record *vc, int sy, int sx, int dy, int dx, int h, int w)
{
	grid_display &d = disp_of(vc);
	d.bmove_calls++;
	// Copied first because the rectangles may overlap: moving right by one in place would smear
	// the first cell along the row.
	std::vector<u16> old = d.cells;
	for (int r = 0; r < h; r++)
		for (int c = 0; c < w; c++)
			put_cell(d, dy + r, dx + c, old[(size_t)(sy + r) * d.cols + sx + c]);
}
int g_switch(struct vc_record *) { return 1; }
int g_blank(struct vc_record *vc, int level, int)
{
	grid_display &d = disp_of(vc);
	d.blank_levels.push_back(level);
	return d.blank_answer;
}
int g_set_palette(struct vc_record *vc, const unsigned char *)
{
	disp_of(vc).palette_loads++;
	return 0;
}
int g_scrolldelta(struct vc_record *vc, int lines)
{
	disp_of(vc).scrolldelta += lines;
	return 0;
}

} // namespace

const struct vt_driver_ops grid_driver_ops = {
	.owner = nullptr,
	.startup = g_startup,
	.init = g_init,
	.clear = g_clear,
	.putc = g_putc,
	.putcs = g_putcs,
	.cursor = g_cursor,
	.scroll = g_scroll,
	.bmove = g_bmove,
	.switch_to = g_switch,
	.blank = g_blank,
	.set_palette = g_set_palette,
	.scrolldelta = g_scrolldelta,
};

vt_console_fixture::vt_console_fixture(unsigned cols, unsigned rows, unsigned number, bool visible)
{
	// Comes first because the resets below may call into the driver, whose callbacks need this
	// entry.
	fixtures[&vc] = this;
	buf.assign((size_t)cols * rows, 0);
	disp.cols = (int)cols;
	disp.rows = (int)rows;
	// The grid starts as blanks with attribute 7 but the buffer as zeros, so the two match only
	// once the cells have really been drawn.
	disp.cells.assign((size_t)cols * rows, 0x0720);
	vc.number = (u16)number;
	vc.cols = cols;
	vc.rows = rows;
	// A cell takes two bytes: 80 columns give 160 bytes a row, and 25 rows a buffer of 4000.
	vc.row_bytes = cols * 2;
	vc.buf_size = rows * cols * 2;
	// Points into the vector's storage, so buf must not be resized while the record lives.
	vc.screen_buf = buf.data();
	vc.drv = &grid_driver_ops;
	vc.display_fg = &vt_display_fg;
	vc.unimap_loc = &vc.unimap;
	vc.can_do_color = 1;
	vc.complement_mask = vc.saved_complement_mask = 0x7700;
	vc.def_color = 7;
	vc.ul_color = (u8)default_underline;
	vc.it_color = (u8)default_italic;
	vc.half_color = 8;
	vc.pending_switch = -1;
	vc_cons[number].d = &vc;
	if (visible) {
		vt_display_fg = &vc;
		fg_console = (int)number;
	}
	con_set_default_unimap(&vc);
	tty = (struct tty *)std::calloc(1, sizeof(struct tty));
	tty_flip_setup(tty);
	tty->driver_data = &vc;
	vc.tty = tty;
	acquire_console_mutex();
	vt_set_origin(&vc);
	vt_reset_palette(&vc);
	vt_reset_terminal(&vc, 1);
	release_console_mutex();
}

vt_console_fixture::~vt_console_fixture()
{
	acquire_console_mutex();
	// A selection on this record has to go while the record is still reachable and its buffer
	// valid.
	if (sel_console == &vc)
		vt_clear_selection();
	vc_cons[vc.number].d = nullptr;
	if (vt_display_fg == &vc)
		vt_display_fg = nullptr;
	release_console_mutex();
	unimap_free(&vc);
	tty_flip_release_all(tty);
	std::free(tty);
	fixtures.erase(&vc);
	// These globals outlive the fixture; resetting them keeps one test's blanking or soft cursor
	// from leaking into the next.
	console_blanked = 0;
	vt_soft_cursor_saved = -1;
}

int vt_console_fixture::write(const std::string &s)
{
	return con_write(tty, (const unsigned char *)s.data(), (int)s.size());
}

u16 vt_console_fixture::cell(unsigned x, unsigned y) const { return vt_cell_get(buf.data() + (size_t)y * vc.cols + x); }

std::string vt_console_fixture::row(unsigned y) const
{
	std::string s;
	for (unsigned x = 0; x < vc.cols; x++)
		s += (char)glyph(x, y);
	while (!s.empty() && s.back() == ' ')
		s.pop_back();
	return s;
}

std::string vt_console_fixture::responses()
{
	std::string s;
	for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
		s.append((const char *)b->char_buf_ptr + b->read, (size_t)(b->used - b->read));
	// Marking the bytes read, without freeing the buffers, makes the next call return just what
	// arrived since.
	for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
		b->read = b->used;
	return s;
}

::testing::AssertionResult vt_console_fixture::display_matches() const
{
	for (unsigned y = 0; y < vc.rows; y++)
		for (unsigned x = 0; x < vc.cols; x++)
			if (disp.cells[(size_t)y * vc.cols + x] != cell(x, y))
				return ::testing::AssertionFailure()
				       << "cell " << x << "," << y << ": display " << std::hex << disp.cells[(size_t)y * vc.cols + x]
				       << " buffer " << cell(x, y);
	return ::testing::AssertionSuccess();
}

void vt_run_timers(unsigned ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	// Both counters move together, the short one holding the low 32 bits.
	jiffies = (u32)jiffies_64;
	// The timer code runs with the softirq count raised, as it would in a real softirq; the count
	// is dropped again afterwards.
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}
