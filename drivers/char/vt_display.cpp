// drivers/char/vt_display.cpp: bringing a console record onto the display
// and keeping it there: origin, runs of cell updates, redraws and the
// switch, hardware and software cursor, inversion and the mouse pointer,
// scroll-back requests, blanking with its timer, the palette, and the one
// work item that carries interrupt-time requests into process context.
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>
#include <orvane/kbd_kern.h>
#include <orvane/console.h>
#include <orvane/moduleparam.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/jiffies.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>

extern "C" {

// Holds the console display state and carries changes in the cell buffers out to the display
// driver through its optional hooks. Timer expiry, scroll requests, pending pokes and wanted
// switches leave flags or counts that vt_console_work consumes under the console mutex. Blanking
// is a small state machine over vt_blank_state and console_blanked, driven by that work item and
// by direct blank and unblank calls. Cell addresses derive from origin, which vt_set_origin
// recomputes when a record gains or loses the screen. The software cursor lives in the cell buffer
// itself, so it has to be hidden before pos moves or cells are redrawn.
constinit const unsigned char color_table[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
int default_red[16] = {0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa,
		       0x55, 0xff, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff};
int default_grn[16] = {0x00, 0x00, 0xaa, 0x55, 0x00, 0x00, 0xaa, 0xaa,
		       0x55, 0x55, 0xff, 0xff, 0x55, 0x55, 0xff, 0xff};
int default_blu[16] = {0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa,
		       0x55, 0x55, 0x55, 0x55, 0xff, 0xff, 0xff, 0xff};
int default_utf8 = 1;
int default_underline = 3;
int default_italic = 2;

// Zero while the screen is lit, otherwise fg_console + 1, so that console 0 also gives a nonzero
// value.
int console_blanked;
int (*console_blank_hook)(int);
int consoleblank = 600;
int vt_blank_state;
int vt_vesa_level;
// Counted in timer ticks, unlike consoleblank, which is in seconds.
int vt_powerdown_interval;
struct timer vt_console_timer;
int vt_ignore_poke;
int vt_blank_due;
int vt_poke_pending;
int vt_scroll_delta;
// Holds the cell under the drawn software cursor, or -1 when none is drawn; a cell is 16 bits
// wide, so -1 cannot be mistaken for one.
int vt_soft_cursor_saved = -1;
int vt_kmsg_target;
int vt_console_ready;

} // extern "C"

module_param_named(consoleblank, "consoleblank", consoleblank, int, 0444);
module_param_named(default_utf8, "vt.default_utf8", default_utf8, int, 0644);
module_param_named(underline, "vt.underline", default_underline, int, 0644);
module_param_named(italic, "vt.italic", default_italic, int, 0644);
static const struct param_array_desc default_red_desc = {16, nullptr, param_set_int, param_get_int, sizeof(int),
							 default_red};
static const struct param_array_desc default_grn_desc = {16, nullptr, param_set_int, param_get_int, sizeof(int),
							 default_grn};
static const struct param_array_desc default_blu_desc = {16, nullptr, param_set_int, param_get_int, sizeof(int),
							 default_blu};
__module_param_call(default_red, "vt.default_red", param_array_set, param_array_get, &default_red_desc, 0644, 0);
__module_param_call(default_grn, "vt.default_grn", param_array_set, param_array_get, &default_grn_desc, 0644, 0);
__module_param_call(default_blu, "vt.default_blu", param_array_set, param_array_get, &default_blu_desc, 0644, 0);
namespace {

// The highlighted cell of the mouse pointer.
int mouse_offset = -1;
u16 mouse_saved;
int mouse_x, mouse_y;

bool timer_ready;

// The list entry points at itself, the empty state, so the item can be queued without a run-time
// initialiser.
struct work vt_work = {0, {&vt_work.entry, &vt_work.entry}, vt_console_work};

inline u16 *cell_at(unsigned long addr) { return (u16 *)addr; }

inline bool can_update(const struct vc_record *vc) { return vt_is_visible(vc) && !console_blanked; }

void notify_update(struct vc_record *vc)
{
	struct vt_notify_param param = {vc, 0};
	atomic_notifier_call_chain(&vt_notifier_chain, VTN_UPDATE, &param);
}

// A blank interval from the boot line may be absurd: keep the expiry
// within the timer's range.
u32 seconds_to_ticks(int seconds)
{
	// An interval of 600 gives 600 * HZ ticks, 60000 at an HZ of 100; zero and negative values
	// give one tick.
	if (seconds <= 0)
		return 1;
	if ((u32)seconds > (u32)(MAX_SCHEDULE_TIMEOUT / HZ))
		return (u32)MAX_SCHEDULE_TIMEOUT;
	return (u32)seconds * HZ;
}

void setup_blank_timer(void)
{
	// Later calls must not initialise a timer that may already be pending.
	if (timer_ready)
		return;
	init_timer(&vt_console_timer);
	vt_console_timer.function = vt_blank_timer_fn;
	timer_ready = true;
}

void arm_blank_timer(u32 ticks)
{
	setup_blank_timer();
	mod_timer(&vt_console_timer, jiffies + ticks);
}

struct vc_record *fg_record(void) { return vc_cons_allocated((unsigned)fg_console) ? vc_cons[fg_console].d : nullptr; }

// After a colour capability change the cells keep their glyphs and take
// the erase cell's attribute.
void clear_buffer_attributes(struct vc_record *vc)
{
	// With a mask of 0x100 the kept bits are 0x1ff, so the ninth glyph bit survives the attribute
	// change.
	u16 keep = (u16)(vc->hi_font_mask | 0xff);
	u16 *p = cell_at(vc->origin);
	for (u32 i = 0; i < vc->cols * vc->rows; i++)
		vt_cell_put(p + i, (u16)((vt_cell_get(p + i) & keep) | (vc->erase_cell & ~keep)));
}

} // namespace

extern "C" {

void vt_set_origin(struct vc_record *vc)
{
	// A hidden console, or a driver whose hook is absent or returns zero, uses the record's own
	// buffer. pos is then rebuilt from x and y, so both must be current.
	if (!vt_is_visible(vc) || !vc->drv->set_origin || !vc->drv->set_origin(vc))
		vc->origin = (unsigned long)vc->screen_buf;
	vc->vis_origin = vc->origin;
	vc->scr_end = vc->origin + vc->buf_size;
	vc->pos = vc->origin + vc->y * vc->row_bytes + vc->x * 2;
}

void vt_save_screen(struct vc_record *vc)
{
	if (vc->drv->save_screen)
		vc->drv->save_screen(vc);
}

void vt_update_cells(struct vc_record *vc, unsigned long start, int count)
{
	if (!vc->drv->putcs || count <= 0)
		return;
	int xx, yy;
	u16 *p = cell_at(start);
	// With getxy, start becomes the address at which the following row is picked up; otherwise
	// rows are contiguous, and cell 85 at 80 columns gives column 5, row 1.
	if (vc->drv->getxy)
		start = vc->drv->getxy(vc, start, &xx, &yy);
	else {
		if (start < vc->origin || start >= vc->scr_end)
			return;
		// Never past the screen's end.
		if ((unsigned long)count > (vc->scr_end - start) / 2)
			count = (int)((vc->scr_end - start) / 2);
		unsigned long offset = (start - vc->origin) / 2;
		xx = (int)(offset % vc->cols);
		yy = (int)(offset / vc->cols);
	}
	for (;;) {
		u16 attrib = vt_cell_get(p) & 0xff00;
		int startx = xx;
		u16 *q = p;
		while (xx < (int)vc->cols && count) {
			// putcs gets runs of one attribute, so a change of the high byte flushes the cells
			// gathered so far.
			if (attrib != (vt_cell_get(p) & 0xff00)) {
				if (p > q)
					vc->drv->putcs(vc, q, (int)(p - q), yy, startx);
				startx = xx;
				q = p;
				attrib = vt_cell_get(p) & 0xff00;
			}
			p++;
			xx++;
			count--;
		}
		if (p > q)
			vc->drv->putcs(vc, q, (int)(p - q), yy, startx);
		if (!count)
			break;
		xx = 0;
		yy++;
		if (vc->drv->getxy) {
			p = cell_at(start);
			start = vc->drv->getxy(vc, start, nullptr, nullptr);
		}
	}
}

void update_region(struct vc_record *vc, unsigned long start, int count)
{
	vt_warn_console_unlocked(__func__);
	if (can_update(vc)) {
		// Removing the cursor first puts the true cell back, so the redraw does not show the
		// cursor's altered colours as content.
		vt_hide_cursor(vc);
		vt_update_cells(vc, start, count);
		vt_set_cursor(vc);
	}
}

void redraw_screen(struct vc_record *vc, int is_switch)
{
	vt_warn_console_unlocked(__func__);
	if (!vc)
		return;
	bool redraw = false;
	if (is_switch) {
		struct vc_record *old = *vc->display_fg;
		if (old == vc)
			return;
		if (!vt_is_visible(vc))
			redraw = true;
		*vc->display_fg = vc;
		fg_console = vc->number;
		if (old) {
			vt_hide_cursor(old);
			// Visibility of the old record is tested after display_fg has moved to the new one.
			// Saving must come before vt_set_origin, which may point the record at a different
			// buffer.
			if (!vt_is_visible(old)) {
				vt_save_screen(old);
				vt_set_origin(old);
			}
		}
	} else {
		vt_hide_cursor(vc);
		redraw = true;
	}
	if (redraw) {
		u32 was_color = vc->can_do_color;
		vt_set_origin(vc);
		// A nonzero result asks for the cells to be drawn from here; without the hook no cells are
		// redrawn.
		int update = vc->drv->switch_to ? vc->drv->switch_to(vc) : 0;
		vt_set_palette(vc);
		// switch_to may change the colour capability, so the attributes are recomputed before any
		// cells are painted.
		if (was_color != vc->can_do_color) {
			vt_update_attr(vc);
			clear_buffer_attributes(vc);
		}
		if (update && vc->display_mode != VT_DISP_GRAPHICS)
			vt_update_cells(vc, vc->origin, (int)(vc->buf_size / 2));
	}
	vt_set_cursor(vc);
	if (is_switch) {
		kbd_schedule_leds();
		kbd_recompute_shift();
		notify_update(vc);
	}
}

void vt_add_soft_cursor(struct vc_record *vc)
{
	u32 type = vc->cursor_type;
	// Drawing twice would save the cursor's own colours as the original cell.
	if (!(type & VT_CUR_SW) || vt_soft_cursor_saved != -1)
		return;
	u16 *p = cell_at(vc->pos);
	int i = vt_cell_get(p);
	vt_soft_cursor_saved = i;
	// Bits 16 to 23 of the type are ORed into the attribute byte and bits 8 to 15 are XORed. For
	// cell 0x0741 and an XOR byte of 0x70 the result is 0x7741; foreground now equals background,
	// so VT_CUR_INVERT_FG_BG turns it into 0x7041 and the glyph stays visible.
	i |= (int)((type >> 8) & 0xff00);
	i ^= (int)(type & 0xff00);
	if ((type & VT_CUR_ALWAYS_BG) && (vt_soft_cursor_saved & 0x7000) == (i & 0x7000))
		i ^= 0x7000;
	if ((type & VT_CUR_INVERT_FG_BG) && (i & 0x0700) == ((i & 0x7000) >> 4))
		i ^= 0x0700;
	vt_cell_put(p, (u16)i);
	if (can_update(vc) && vc->drv->putc)
		vc->drv->putc(vc, i & 0xffff, (int)vc->y, (int)vc->x);
}

void vt_hide_cursor(struct vc_record *vc)
{
	if (vc == sel_console)
		vt_clear_selection();
	if (vc->drv->cursor)
		vc->drv->cursor(vc, VT_CUR_ERASE);
	// The saved cell goes back at the current pos, so callers must hide the cursor before changing
	// pos.
	if (vt_soft_cursor_saved != -1) {
		vt_cell_put(cell_at(vc->pos), (u16)vt_soft_cursor_saved);
		if (can_update(vc) && vc->drv->putc)
			vc->drv->putc(vc, vt_soft_cursor_saved, (int)vc->y, (int)vc->x);
		vt_soft_cursor_saved = -1;
	}
}

void vt_set_cursor(struct vc_record *vc)
{
	if ((int)vc->number != fg_console || console_blanked || vc->display_mode == VT_DISP_GRAPHICS)
		return;
	if (vc->cursor_visible) {
		if (vc == sel_console)
			vt_clear_selection();
		vt_add_soft_cursor(vc);
		if ((vc->cursor_type & VT_CUR_HWMASK) != VT_CUR_NONE && vc->drv->cursor)
			vc->drv->cursor(vc, VT_CUR_DRAW);
	} else
		vt_hide_cursor(vc);
}

u16 *vt_screen_pos(struct vc_record *vc, int offset, int viewed)
{
	if (!viewed)
		return cell_at(vc->origin + 2 * (unsigned long)offset);
	if (vc->drv->screen_pos)
		return vc->drv->screen_pos(vc, 2 * offset);
	return cell_at(vc->vis_origin + 2 * (unsigned long)offset);
}

void vt_invert_screen(struct vc_record *vc, int offset, int count, int viewed)
{
	// Offsets come from user selections: stay inside the screen.
	if (offset < 0 || count <= 0 || (u32)offset >= vc->buf_size)
		return;
	if ((u32)count > vc->buf_size - (u32)offset)
		count = (int)(vc->buf_size - (u32)offset);
	// offset and count arrive in bytes and become cells here. With a 4000-byte buffer, offset 3998
	// and count 10 are clipped to 2 bytes, one cell.
	count /= 2;
	u16 *p = vt_screen_pos(vc, offset / 2, viewed);
	if (vc->drv->invert_region)
		vc->drv->invert_region(vc, p, count);
	else {
		for (int i = 0; i < count; i++) {
			u16 a = vt_cell_get(p + i);
			// Colour cells swap the three foreground and three background bits and keep the top
			// bit of each nibble: 0x0741 becomes 0x7041. With a mask of 0x100, bit 8 belongs to
			// the glyph, so the swapped fields sit one bit higher.
			if (!vc->can_do_color)
				a ^= 0x0800;
			else if (vc->hi_font_mask == 0x100)
				a = (u16)((a & 0x11ff) | ((a & 0xe000) >> 4) | ((a & 0x0e00) << 4));
			else
				a = (u16)((a & 0x88ff) | ((a & 0x7000) >> 4) | ((a & 0x0700) << 4));
			vt_cell_put(p + i, a);
		}
	}
	if (can_update(vc))
		vt_update_cells(vc, (unsigned long)p, count);
}

void vt_mouse_pointer(struct vc_record *vc, int offset)
{
	if (mouse_offset >= 0 && (u32)mouse_offset < vc->buf_size) {
		vt_cell_put(vt_screen_pos(vc, mouse_offset / 2, 1), mouse_saved);
		if (can_update(vc) && vc->drv->putc)
			vc->drv->putc(vc, mouse_saved, mouse_y, mouse_x);
	}
	// A negative offset removes the pointer without placing a new one. Byte offset 170 at 80
	// columns is cell 85, column 5 of row 1; that position is kept so that the next call can
	// restore the display there.
	mouse_offset = offset;
	if (offset >= 0 && (u32)offset < vc->buf_size) {
		u16 *p = vt_screen_pos(vc, offset / 2, 1);
		mouse_saved = vt_cell_get(p);
		u16 v = mouse_saved ^ vc->complement_mask;
		vt_cell_put(p, v);
		if (can_update(vc)) {
			mouse_x = (int)((offset / 2) % vc->cols);
			mouse_y = (int)((offset / 2) / vc->cols);
			if (vc->drv->putc)
				vc->drv->putc(vc, v, mouse_y, mouse_x);
		}
	}
}

void vt_getxy(struct vc_record *vc, unsigned char *p)
{
	p[0] = (unsigned char)vc->x;
	p[1] = (unsigned char)vc->y;
}

void vt_putxy(struct vc_record *vc, const unsigned char *p)
{
	vt_hide_cursor(vc);
	vt_gotoxy(vc, p[0], p[1]);
	vt_set_cursor(vc);
}

u16 vt_cell_read(struct vc_record *vc, const u16 *addr)
{
	// Readers get the real cell rather than the colours the software cursor put in the buffer.
	if ((unsigned long)addr == vc->pos && vt_soft_cursor_saved != -1)
		return (u16)vt_soft_cursor_saved;
	return vt_cell_get(addr);
}

void vt_cell_write(struct vc_record *vc, u16 val, u16 *addr)
{
	vt_cell_put(addr, val);
	if ((unsigned long)addr == vc->pos) {
		// Resetting the saved value first lets vt_add_soft_cursor save val as the cell beneath and
		// draw the cursor over it.
		vt_soft_cursor_saved = -1;
		vt_add_soft_cursor(vc);
	}
}

void vt_blank_start(void)
{
	setup_blank_timer();
	if (consoleblank) {
		vt_blank_state = VT_BLANK_WAIT;
		arm_blank_timer(seconds_to_ticks(consoleblank));
	}
}

void vt_blank_timer_fn(unsigned long data)
{
	(void)data;
	// Until the work queue is ready the request could not be carried out, so the timer tries again
	// after a full interval.
	if (!events_queue_ready()) {
		arm_blank_timer(seconds_to_ticks(consoleblank));
		return;
	}
	// A timer handler cannot sleep on the console mutex, so the blanking itself is left to
	// vt_console_work.
	vt_blank_due = 1;
	vt_schedule_work();
}

void do_blank_screen(int entering_gfx)
{
	vt_warn_console_unlocked(__func__);
	struct vc_record *vc = fg_record();
	if (!vc)
		return;
	if (console_blanked) {
		// Second stage: the timer armed at the end of the first blanking has brought the work item
		// back here with the screen already dark.
		if (vt_blank_state == VT_BLANK_POWERDOWN) {
			vt_blank_state = VT_BLANK_OFF;
			if (vc->drv->blank)
				vc->drv->blank(vc, vt_vesa_level + 1, 0);
		}
		return;
	}
	if (entering_gfx) {
		vt_hide_cursor(vc);
		vt_save_screen(vc);
		if (vc->drv->blank)
			vc->drv->blank(vc, -1, 1);
		console_blanked = fg_console + 1;
		vt_blank_state = VT_BLANK_OFF;
		vt_set_origin(vc);
		return;
	}
	if (vt_blank_state != VT_BLANK_WAIT)
		return;
	vt_blank_state = VT_BLANK_OFF;
	if (vc->display_mode != VT_DISP_TEXT) {
		console_blanked = fg_console + 1;
		return;
	}
	vt_hide_cursor(vc);
	// Waits for a running handler to finish, so the handler cannot set vt_blank_due again after it
	// is cleared.
	if (timer_ready)
		del_timer_sync(&vt_console_timer);
	vt_blank_due = 0;
	vt_save_screen(vc);
	int r = vc->drv->blank ? vc->drv->blank(vc, vt_powerdown_interval ? 1 : vt_vesa_level + 1, 0) : 0;
	console_blanked = fg_console + 1;
	if (r)
		vt_set_origin(vc);
	// When the hook returns nonzero, no second stage is armed and no blank event is posted.
	if (console_blank_hook && console_blank_hook(1))
		return;
	if (vt_powerdown_interval && vt_vesa_level) {
		arm_blank_timer((u32)vt_powerdown_interval);
		vt_blank_state = VT_BLANK_POWERDOWN;
	}
	vt_event_post(VTE_BLANK, (unsigned)fg_console, (unsigned)fg_console);
}

void do_unblank_screen(int leaving_gfx)
{
	vt_warn_console_unlocked(__func__);
	vt_ignore_poke = 0;
	if (!console_blanked)
		return;
	struct vc_record *vc = fg_record();
	if (!vc) {
		printk("unblank_screen: tty %d not allocated ??\n", fg_console + 1);
		return;
	}
	// Outside text mode console_blanked stays set, so cell updates remain suppressed.
	if (vc->display_mode != VT_DISP_TEXT)
		return;
	if (consoleblank) {
		arm_blank_timer(seconds_to_ticks(consoleblank));
		vt_blank_state = VT_BLANK_WAIT;
	}
	// Cleared before the redraw because can_update and vt_set_cursor refuse to draw while it is
	// set.
	console_blanked = 0;
	if (vc->drv->blank && vc->drv->blank(vc, 0, leaving_gfx))
		redraw_screen(vc, 0);
	if (console_blank_hook)
		console_blank_hook(0);
	vt_set_palette(vc);
	vt_set_cursor(vc);
	vt_event_post(VTE_UNBLANK, (unsigned)fg_console, (unsigned)fg_console);
}

void vt_screen_unblank(void) { do_unblank_screen(0); }

void vt_poke_blank(void)
{
	// The pending timer is dropped before the checks, so the early return below leaves no
	// automatic blank armed.
	if (timer_ready)
		del_timer(&vt_console_timer);
	vt_blank_due = 0;
	struct vc_record *vc = fg_record();
	if (vt_ignore_poke || !vc || vc->display_mode == VT_DISP_GRAPHICS)
		return;
	if (console_blanked)
		vt_screen_unblank();
	else if (consoleblank) {
		arm_blank_timer(seconds_to_ticks(consoleblank));
		vt_blank_state = VT_BLANK_WAIT;
	}
}

void vt_scroll_forward(struct vc_record *vc, int lines)
{
	if (!lines)
		lines = (int)(vc->rows / 2);
	// Requests add up until the work item runs: 12 lines back and 5 forward reach the driver as a
	// single -7.
	vt_scroll_delta += lines;
	vt_schedule_work();
}

void vt_scroll_back(struct vc_record *vc, int lines)
{
	if (!lines)
		lines = (int)(vc->rows / 2);
	vt_scroll_delta -= lines;
	vt_schedule_work();
}

void vt_schedule_work(void) { schedule_work(&vt_work); }

void vt_console_work(struct work *work)
{
	(void)work;
	acquire_console_mutex();
	if (vt_wanted_console >= 0) {
		if (vt_wanted_console != fg_console && vc_cons_allocated((unsigned)vt_wanted_console)) {
			if (struct vc_record *fg = fg_record())
				vt_hide_cursor(fg);
			vt_change_console(vc_cons[vt_wanted_console].d);
		}
		vt_wanted_console = -1;
	}
	// The poke runs before the blank test because it clears vt_blank_due, so activity that arrives
	// along with the timer's expiry cancels the blank.
	if (vt_poke_pending) {
		vt_poke_pending = 0;
		vt_poke_blank();
	}
	if (vt_scroll_delta) {
		struct vc_record *vc = fg_record();
		vt_clear_selection();
		if (vc && vc->display_mode == VT_DISP_TEXT && vc->drv->scrolldelta)
			vc->drv->scrolldelta(vc, vt_scroll_delta);
		vt_scroll_delta = 0;
	}
	if (vt_blank_due) {
		do_blank_screen(0);
		vt_blank_due = 0;
	}
	if (struct vc_record *vc = fg_record())
		notify_update(vc);
	release_console_mutex();
}

void vt_set_palette(struct vc_record *vc)
{
	if (vc->display_mode != VT_DISP_GRAPHICS && vc->drv->set_palette)
		vc->drv->set_palette(vc, color_table);
}

void vt_reset_palette(struct vc_record *vc)
{
	// The palette is stored as red, green and blue bytes for each colour, 48 in all; the int
	// defaults are cut to their low byte.
	for (int i = 0, k = 0; i < 16; i++) {
		vc->palette[k++] = (u8)default_red[i];
		vc->palette[k++] = (u8)default_grn[i];
		vc->palette[k++] = (u8)default_blu[i];
	}
	vt_set_palette(vc);
}

int vt_set_cmap(const unsigned char __user *arg)
{
	acquire_console_mutex();
	for (int i = 0; i < 16; i++) {
		// The user array is interleaved by colour: the green byte of colour 5 is at 5 * 3 + 1 =
		// 16.
		int *tables[3] = {default_red, default_grn, default_blu};
		for (int j = 0; j < 3; j++) {
			unsigned char v = 0;
			if (get_user(v, arg + i * 3 + j))
				v = 0;
			tables[j][i] = v;
		}
	}
	// The new defaults overwrite the palette of each allocated console, including colours set for
	// that console alone.
	for (int n = 0; n < MAX_NR_CONSOLES; n++) {
		if (!vc_cons_allocated((unsigned)n))
			continue;
		struct vc_record *vc = vc_cons[n].d;
		for (int i = 0, k = 0; i < 16; i++) {
			vc->palette[k++] = (u8)default_red[i];
			vc->palette[k++] = (u8)default_grn[i];
			vc->palette[k++] = (u8)default_blu[i];
		}
		vt_set_palette(vc);
	}
	release_console_mutex();
	return 0;
}

int vt_get_cmap(unsigned char __user *arg)
{
	acquire_console_mutex();
	for (int i = 0; i < 16; i++) {
		int v[3] = {default_red[i], default_grn[i], default_blu[i]};
		for (int j = 0; j < 3; j++)
			(void)put_user((unsigned char)v[j], arg + i * 3 + j);
	}
	release_console_mutex();
	return 0;
}

int vt_mouse_mode(void)
{
	struct vc_record *vc = fg_record();
	return vc ? (int)vc->report_mouse : 0;
}

} // extern "C"
