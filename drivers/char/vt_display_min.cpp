// drivers/char/vt_display_min.cpp: the least of the consoles' output side
// that the records and the drivers need until the escape machine and the
// display services are in: plain text into the screen, no sequences.
#include <orvane/vt_display.h>
#include <orvane/console.h>
#include <orvane/tty.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <orvane/moduleparam.h>

extern "C" {
const unsigned char color_table[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// Entry i of these three arrays holds the red, green and blue levels of colour i. vt_reset_palette
// interleaves them into a console's palette, so index 3 becomes the triple 0xaa, 0x55, 0.
int default_red[16] = {0, 0xaa, 0, 0xaa, 0, 0xaa, 0, 0xaa, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff};
int default_grn[16] = {0, 0, 0xaa, 0x55, 0, 0, 0xaa, 0xaa, 0x55, 0x55, 0xff, 0xff, 0x55, 0x55, 0xff, 0xff};
int default_blu[16] = {0, 0, 0, 0, 0xaa, 0xaa, 0xaa, 0xaa, 0x55, 0x55, 0x55, 0x55, 0xff, 0xff, 0xff, 0xff};
int default_utf8 = 1;
int default_underline = 3;
int default_italic = 2;
int consoleblank; // no blanking without the display services
int vt_blank_state;
int console_blanked;
struct timer vt_console_timer;
int vt_console_ready;
// The keyboard's requests (activity, scroll-back) go nowhere without the
// display services.
int vt_poke_pending;
void vt_scroll_forward(struct vc_record *, int) {}
void vt_scroll_back(struct vc_record *, int) {}
void vt_schedule_work(void) {}
}

namespace {

// Derives the cell address from the cursor. A cell is two bytes, so x=5, y=2 with 160-byte rows
// gives origin + 330. Whoever changes x, y or origin has to run this again, or pos goes stale.
void place(struct vc_record *vc)
{
	vc->pos = vc->origin + vc->y * vc->row_bytes + vc->x * 2;
}

// Moves down one row and leaves the column alone. On the last row of the region the cursor stays
// and the text moves up instead: with top 0 and bottom 25, rows 1 to 24 move to 0 to 23 and row 24
// is filled with the erase cell.
void line_feed(struct vc_record *vc)
{
	if (vc->y + 1 < vc->bottom) {
		vc->y++;
		return;
	}
	u16 *o = (u16 *)vc->origin;
	vt_cells_move(o + vc->top * vc->cols, o + (vc->top + 1) * vc->cols, (vc->bottom - vc->top - 1) * vc->row_bytes);
	vt_cells_fill(o + (vc->bottom - 1) * vc->cols, vc->erase_cell, vc->row_bytes);
}

void put_byte(struct vc_record *vc, unsigned char c)
{
	if (c == '\n') {
		line_feed(vc);
	} else if (c == '\r') {
		vc->x = 0;
	} else if (c >= 0x20) {
		// Wrapping waits for the next printable byte: on 80 columns a byte in column 79 leaves x
		// at 80. A carriage return and newline straight after a full row therefore do not leave an
		// empty row behind.
		if (vc->x >= vc->cols) {
			vc->x = 0;
			line_feed(vc);
		}
		place(vc);
		vt_cell_put((u16 *)vc->pos, (u16)(vc->attr << 8 | c));
		vc->x++;
	}
	place(vc);
}

void vt_console_write(struct console *, const char *text, unsigned count)
{
	struct vc_record *vc = vt_display_fg;
	// Text that arrives before there is a foreground record and the ready flag is set is dropped,
	// not queued.
	if (!vc || !vt_console_ready)
		return;
	while (count--)
		put_byte(vc, (unsigned char)*text++);
}

} // namespace

module_param_named(default_utf8, "vt.default_utf8", default_utf8, int, 0644);

extern "C" {

void vt_blank_start(void) {}

struct console vt_console = {"tty", vt_console_write, nullptr, vt_console_device, nullptr, nullptr, nullptr,
			     CON_PRINTBUFFER, -1, 0, nullptr, nullptr};

struct tty_driver *vt_console_device(struct console *, int *index)
{
	*index = fg_console + 1;
	return vt_tty_driver;
}

int vt_do_write(struct tty *tty, const unsigned char *buf, int count)
{
	// The console mutex may sleep, which interrupt context must not do. The text is dropped but
	// reported as written, so the caller does not try it again.
	if (in_interrupt())
		return count;
	acquire_console_mutex();
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	// Tested under the mutex, since a console can be deallocated by another holder of it.
	if (!vc || !vc_cons_allocated(vc->number)) {
		release_console_mutex();
		return 0;
	}
	for (int i = 0; i < count; i++)
		put_byte(vc, buf[i]);
	release_console_mutex();
	return count;
}

int con_write(struct tty *tty, const unsigned char *buf, int count)
{
	int n = vt_do_write(tty, buf, count);
	vt_tty_flush_chars(tty);
	return n;
}

void vt_update_attr(struct vc_record *vc)
{
	vc->attr = vc->color;
	// The attribute sits in the high byte, as in put_byte: colour 0x07 gives the erase cell
	// 0x0720.
	vc->erase_cell = (u16)(vc->color << 8 | ' ');
}

// Clamps instead of failing: on 80 by 25, (100, -3) becomes (79, 0). Negative values are caught
// before the unsigned comparison, where they would look huge.
void vt_gotoxy(struct vc_record *vc, int x, int y)
{
	vc->x = x < 0 ? 0 : ((u32)x >= vc->cols ? vc->cols - 1 : (u32)x);
	vc->y = y < 0 ? 0 : ((u32)y >= vc->rows ? vc->rows - 1 : (u32)y);
	vc->need_wrap = 0;
	place(vc);
}

void vt_save_cursor(struct vc_record *vc)
{
	vc->saved_x = vc->x;
	vc->saved_y = vc->y;
	vc->saved_color = vc->color;
}

void vt_reset_terminal(struct vc_record *vc, int do_clear)
{
	vc->top = 0;
	vc->bottom = vc->rows;
	vc->autowrap = 1;
	vc->cursor_visible = 1;
	vc->utf = default_utf8 ? 1 : 0;
	vc->cursor_type = VT_CUR_DEFAULT;
	vc->bell_pitch = 750;
	vc->bell_duration = 125;
	vc->color = vc->def_color;
	vc->intensity = VT_INT_NORMAL;
	// The order matters from here: the erase cell must carry the default colour before the fill
	// below uses it, and the cursor must be home before it is saved.
	vt_update_attr(vc);
	vt_gotoxy(vc, 0, 0);
	vt_save_cursor(vc);
	if (do_clear)
		vt_cells_fill((u16 *)vc->origin, vc->erase_cell, vc->buf_size);
}

void vt_set_origin(struct vc_record *vc)
{
	// A nonzero result from the driver's set_origin means that the origin it chose stands; in the
	// other cases the console writes to its own screen_buf.
	if (!vt_is_visible(vc) || !vc->drv->set_origin || !vc->drv->set_origin(vc))
		vc->origin = (unsigned long)vc->screen_buf;
	vc->vis_origin = vc->origin;
	vc->scr_end = vc->origin + vc->buf_size;
	place(vc);
}

void vt_save_screen(struct vc_record *vc)
{
	if (vc->drv->save_screen)
		vc->drv->save_screen(vc);
}

void redraw_screen(struct vc_record *vc, int)
{
	// Cells are pushed to the driver only while the console's origin is its own buffer.
	if (!vt_is_visible(vc) || !vc->drv->putcs || vc->origin != (unsigned long)vc->screen_buf)
		return;
	for (u32 y = 0; y < vc->rows; y++)
		vc->drv->putcs(vc, vc->screen_buf + y * vc->cols, (int)vc->cols, (int)y, 0);
}

void vt_set_cursor(struct vc_record *vc)
{
	if (vt_is_visible(vc) && vc->drv->cursor && vc->display_mode == VT_DISP_TEXT)
		vc->drv->cursor(vc, VT_CUR_DRAW);
}

void vt_reset_palette(struct vc_record *vc)
{
	for (int i = 0; i < 16; i++) {
		vc->palette[3 * i] = (u8)default_red[i];
		vc->palette[3 * i + 1] = (u8)default_grn[i];
		vc->palette[3 * i + 2] = (u8)default_blu[i];
	}
	if (vt_is_visible(vc) && vc->drv->set_palette && vc->display_mode == VT_DISP_TEXT)
		vc->drv->set_palette(vc, color_table);
}
}
