// drivers/char/vt_output.cpp: the virtual consoles' output character machine.
// Bytes written to a console terminal are decoded (UTF-8 or an 8-bit map),
// drawn into the record's screen buffer and, for the visible console, handed
// to the driver in runs; control characters and escape sequences move the
// cursor, erase, scroll and change modes. The parser state lives in the
// record, so sequences may be split over writes.
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>
#include <orvane/kbd_kern.h>
#include <orvane/console.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_buffer.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/vsprintf.h>

namespace {

enum : u32 {
	ES_NORMAL,
	ES_ESC,
	ES_SQUARE,
	ES_GETPARS,
	ES_GOTPARS,
	ES_FUNCKEY,
	ES_HASH,
	ES_SETG0,
	ES_SETG1,
	ES_PERCENT,
	ES_IGNORE,
	ES_NONSTD,
	ES_PALETTE,
};

constexpr u32 NPAR = 16;
// Parameters saturate here: every command clamps far below it, and the
// cursor arithmetic on them cannot overflow.
constexpr u32 PAR_MAX = 0xffff;

constexpr u32 CTRL_ACTION = 0x0d00ff81;
constexpr u32 CTRL_ALWAYS = 0x0800f501;

constexpr u32 REPLACEMENT = 0xfffd;

// A run of cells drawn on the cursor row, not yet given to the driver.
struct draw_run {
	unsigned long from, to;
	int x; // -1: none open
};

inline u16 *cell_at(unsigned long addr) { return (u16 *)addr; }

inline bool can_update(const struct vc_record *vc) { return vt_is_visible(vc) && !console_blanked; }

void notify_write(struct vc_record *vc, int c)
{
	struct vt_notify_param param = {vc, c};
	atomic_notifier_call_chain(&vt_notifier_chain, VTN_WRITE, &param);
}

void flush_run(struct vc_record *vc, struct draw_run *run)
{
	if (run->x < 0)
		return;
	if (run->to > run->from && vc->drv->putcs)
		vc->drv->putcs(vc, cell_at(run->from), (int)((run->to - run->from) / 2), (int)vc->y, run->x);
	run->x = -1;
}

// Origin-relative move: rows count from the region's top in origin mode.
void gotoxay(struct vc_record *vc, int x, int y) { vt_gotoxy(vc, x, vc->origin_mode ? (int)vc->top + y : y); }

void carriage_return(struct vc_record *vc)
{
	vc->pos -= vc->x * 2;
	vc->x = 0;
	vc->need_wrap = 0;
	notify_write(vc, 13);
}

void line_feed(struct vc_record *vc)
{
	if (vc->y + 1 == vc->bottom)
		vt_scroll_up(vc, vc->top, vc->bottom, 1);
	else if (vc->y < vc->rows - 1) {
		vc->y++;
		vc->pos += vc->row_bytes;
	}
	vc->need_wrap = 0;
	notify_write(vc, 10);
}

void reverse_index(struct vc_record *vc)
{
	if (vc->y == vc->top)
		vt_scroll_down(vc, vc->top, vc->bottom, 1);
	else if (vc->y > 0) {
		vc->y--;
		vc->pos -= vc->row_bytes;
	}
	vc->need_wrap = 0;
}

// The tab-stop bits cover columns 0-255; wider screens have none beyond.
bool tab_stop_at(const struct vc_record *vc, u32 x) { return x < 256 && (vc->tab_stop[x >> 5] >> (x & 31) & 1); }

void set_tab_stop(struct vc_record *vc, u32 x, bool on)
{
	if (x >= 256)
		return;
	if (on)
		vc->tab_stop[x >> 5] |= 1u << (x & 31);
	else
		vc->tab_stop[x >> 5] &= ~(1u << (x & 31));
}

void select_translation(struct vc_record *vc)
{
	vc->translate = vt_select_charset_map(vc->g1_selected ? vc->g1 : vc->g0, vc);
}

void respond_string(struct vc_record *vc, const char *text)
{
	if (vc->tty)
		vt_respond(vc->tty, text);
}

void cursor_report(struct vc_record *vc)
{
	char buf[40];
	// Origin-relative in origin mode, so that the answer works as a CUP.
	snprintf(buf, sizeof(buf), "\033[%d;%dR", (int)(vc->y - (vc->origin_mode ? vc->top : 0) + 1), (int)vc->x + 1);
	respond_string(vc, buf);
}

// Erase cells are drawn with the erase cell's attribute.
void put_erase_cells(struct vc_record *vc, int y, int x, int n)
{
	if (!vc->drv->putc)
		return;
	u8 old = vc->attr;
	vc->attr = (u8)(vc->erase_cell >> 8);
	for (int i = 0; i < n; i++)
		vc->drv->putc(vc, vc->erase_cell, y, x + i);
	vc->attr = old;
}

void erase_display(struct vc_record *vc, u32 how)
{
	unsigned long start;
	unsigned count;
	bool update = can_update(vc);
	switch (how) {
	case 0:
		count = (unsigned)((vc->scr_end - vc->pos) / 2);
		start = vc->pos;
		if (update && vc->drv->clear) {
			vc->drv->clear(vc, (int)vc->y, (int)vc->x, 1, (int)(vc->cols - vc->x));
			vc->drv->clear(vc, (int)vc->y + 1, 0, (int)(vc->rows - vc->y - 1), (int)vc->cols);
		}
		break;
	case 1:
		count = (unsigned)((vc->pos - vc->origin) / 2 + 1);
		start = vc->origin;
		if (update && vc->drv->clear) {
			vc->drv->clear(vc, 0, 0, (int)vc->y, (int)vc->cols);
			vc->drv->clear(vc, (int)vc->y, 0, 1, (int)vc->x + 1);
		}
		break;
	case 2:
		count = vc->cols * vc->rows;
		start = vc->origin;
		if (update && vc->drv->clear)
			vc->drv->clear(vc, 0, 0, (int)vc->rows, (int)vc->cols);
		break;
	default:
		return;
	}
	vt_cells_fill(cell_at(start), vc->erase_cell, count * 2);
	vc->need_wrap = 0;
}

void erase_line(struct vc_record *vc, u32 how)
{
	unsigned long start;
	unsigned count;
	bool update = can_update(vc);
	switch (how) {
	case 0:
		count = vc->cols - vc->x;
		start = vc->pos;
		if (update && vc->drv->clear)
			vc->drv->clear(vc, (int)vc->y, (int)vc->x, 1, (int)(vc->cols - vc->x));
		break;
	case 1:
		start = vc->pos - vc->x * 2;
		count = vc->x + 1;
		if (update && vc->drv->clear)
			vc->drv->clear(vc, (int)vc->y, 0, 1, (int)vc->x + 1);
		break;
	case 2:
		start = vc->pos - vc->x * 2;
		count = vc->cols;
		if (update && vc->drv->clear)
			vc->drv->clear(vc, (int)vc->y, 0, 1, (int)vc->cols);
		break;
	default:
		return;
	}
	vt_cells_fill(cell_at(start), vc->erase_cell, count * 2);
	vc->need_wrap = 0;
}

void erase_cells(struct vc_record *vc, u32 n)
{
	if (!n)
		n = 1;
	if (n > vc->cols - vc->x)
		n = vc->cols - vc->x;
	vt_cells_fill(cell_at(vc->pos), vc->erase_cell, n * 2);
	if (can_update(vc) && vc->drv->clear)
		vc->drv->clear(vc, (int)vc->y, (int)vc->x, 1, (int)n);
	vc->need_wrap = 0;
}

void delete_cells(struct vc_record *vc, u32 n)
{
	if (!n)
		n = 1;
	if (n > vc->cols - vc->x)
		n = vc->cols - vc->x;
	u16 *p = cell_at(vc->pos);
	unsigned keep = vc->cols - vc->x - n;
	vt_cells_move(p, p + n, keep * 2);
	vt_cells_fill(p + keep, vc->erase_cell, n * 2);
	vc->need_wrap = 0;
	if (can_update(vc)) {
		if (vc->drv->bmove && keep)
			vc->drv->bmove(vc, (int)vc->y, (int)(vc->x + n), (int)vc->y, (int)vc->x, 1, (int)keep);
		put_erase_cells(vc, (int)vc->y, (int)(vc->cols - n), (int)n);
	}
}

void insert_lines(struct vc_record *vc, u32 n)
{
	if (!n)
		n = 1;
	if (n > vc->rows - vc->y)
		n = vc->rows - vc->y;
	vt_scroll_down(vc, vc->y, vc->bottom, n);
	vc->need_wrap = 0;
}

void delete_lines(struct vc_record *vc, u32 n)
{
	if (!n)
		n = 1;
	if (n > vc->rows - vc->y)
		n = vc->rows - vc->y;
	vt_scroll_up(vc, vc->y, vc->bottom, n);
	vc->need_wrap = 0;
}

void default_rendition(struct vc_record *vc)
{
	vc->intensity = VT_INT_NORMAL;
	vc->italic = 0;
	vc->underline = 0;
	vc->reverse = 0;
	vc->blink = 0;
	vc->color = vc->def_color;
}

void set_rendition(struct vc_record *vc)
{
	for (u32 i = 0; i <= vc->npar; i++) {
		u32 p = vc->par[i];
		switch (p) {
		case 0:
			default_rendition(vc);
			break;
		case 1:
			vc->intensity = VT_INT_BOLD;
			break;
		case 2:
			vc->intensity = VT_INT_HALF;
			break;
		case 3:
			vc->italic = 1;
			break;
		case 4:
			vc->underline = 1;
			break;
		case 5:
			vc->blink = 1;
			break;
		case 7:
			vc->reverse = 1;
			break;
		case 10:
			select_translation(vc);
			vc->disp_ctrl = 0;
			vc->toggle_meta = 0;
			break;
		case 11:
			vc->translate = vt_select_charset_map(VT_CS_IBMPC, vc);
			vc->disp_ctrl = 1;
			vc->toggle_meta = 0;
			break;
		case 12:
			vc->translate = vt_select_charset_map(VT_CS_IBMPC, vc);
			vc->disp_ctrl = 1;
			vc->toggle_meta = 1;
			break;
		case 21:
		case 22:
			vc->intensity = VT_INT_NORMAL;
			break;
		case 23:
			vc->italic = 0;
			break;
		case 24:
			vc->underline = 0;
			break;
		case 25:
			vc->blink = 0;
			break;
		case 27:
			vc->reverse = 0;
			break;
		case 38:
			vc->underline = 1;
			vc->color = (u8)((vc->def_color & 0x0f) | (vc->color & 0xf0));
			break;
		case 39:
			vc->underline = 0;
			vc->color = (u8)((vc->def_color & 0x0f) | (vc->color & 0xf0));
			break;
		case 49:
			vc->color = (u8)((vc->def_color & 0xf0) | (vc->color & 0x0f));
			break;
		default:
			if (p >= 30 && p <= 37)
				vc->color = (u8)(color_table[p - 30] | (vc->color & 0xf0));
			else if (p >= 40 && p <= 47)
				vc->color = (u8)((color_table[p - 40] << 4) | (vc->color & 0x0f));
			break;
		}
	}
	vt_update_attr(vc);
}

void set_modes(struct vc_record *vc, bool on)
{
	for (u32 i = 0; i <= vc->npar; i++) {
		u32 p = vc->par[i];
		if (vc->priv_marker) {
			switch (p) {
			case 1:
				kbd_set_flag(vc->number, KBD_F_APPCURSOR, on);
				break;
			case 3:
				vc->col132 = on;
				break;
			case 5:
				if (vc->reverse_screen != on) {
					vc->reverse_screen = on;
					vt_invert_screen(vc, 0, (int)vc->buf_size, 0);
					vt_update_attr(vc);
				}
				break;
			case 6:
				vc->origin_mode = on;
				gotoxay(vc, 0, 0);
				break;
			case 7:
				vc->autowrap = on;
				break;
			case 8:
				kbd_set_flag(vc->number, KBD_F_REPEAT, on);
				break;
			case 9:
				vc->report_mouse = on ? 1 : 0;
				break;
			case 25:
				vc->cursor_visible = on;
				break;
			case 1000:
				vc->report_mouse = on ? 2 : 0;
				break;
			}
		} else {
			switch (p) {
			case 3:
				vc->disp_ctrl = on;
				break;
			case 4:
				vc->insert_mode = on;
				break;
			case 20:
				kbd_set_flag(vc->number, KBD_F_CRLF, on);
				break;
			}
		}
	}
}

void console_setting(struct vc_record *vc)
{
	u32 p2 = vc->par[1];
	bool given = vc->npar >= 1;
	switch (vc->par[0]) {
	case 1:
		if (vc->can_do_color && p2 < 16) {
			vc->ul_color = color_table[p2];
			if (vc->underline)
				vt_update_attr(vc);
		}
		break;
	case 2:
		if (vc->can_do_color && p2 < 16) {
			vc->half_color = color_table[p2];
			if (vc->intensity == VT_INT_HALF)
				vt_update_attr(vc);
		}
		break;
	case 8:
		vc->def_color = vc->attr;
		if (vc->hi_font_mask == 0x100)
			vc->def_color >>= 1;
		default_rendition(vc);
		vt_update_attr(vc);
		break;
	case 9:
		consoleblank = (int)(p2 < 60 ? p2 : 60) * 60;
		vt_poke_blank();
		break;
	case 10:
		vc->bell_pitch = given ? p2 : 750;
		break;
	case 11:
		if (!given)
			vc->bell_duration = HZ / 8;
		else if (p2 < 2000)
			vc->bell_duration = msecs_to_jiffies(p2);
		else
			vc->bell_duration = 0;
		break;
	case 12:
		if (p2 >= 1 && vc_cons_allocated(p2 - 1))
			vt_request_switch((int)p2 - 1);
		break;
	case 13:
		vt_poke_blank();
		break;
	case 14:
		vt_powerdown_interval = (int)(p2 < 60 ? p2 : 60) * 60 * HZ;
		break;
	case 15:
		vt_request_switch(vt_last_console);
		break;
	}
}

void final_byte(struct tty *tty, struct vc_record *vc, int c)
{
	vc->parse_state = ES_NORMAL;
	u32 p = vc->par[0];
	switch (c) {
	case 'h':
		set_modes(vc, true);
		return;
	case 'l':
		set_modes(vc, false);
		return;
	case 'c':
		if (vc->priv_marker) {
			vc->cursor_type = p ? (p | vc->par[1] << 8 | vc->par[2] << 16) : VT_CUR_DEFAULT;
			return;
		}
		break;
	case 'm':
		if (vc->priv_marker) {
			vt_clear_selection();
			vc->complement_mask = p ? (u16)(p << 8 | vc->par[1]) : vc->saved_complement_mask;
			return;
		}
		break;
	case 'n':
		if (!vc->priv_marker) {
			if (p == 5)
				respond_string(vc, "\033[0n");
			else if (p == 6)
				cursor_report(vc);
			return;
		}
		break;
	}
	if (vc->priv_marker) {
		vc->priv_marker = 0;
		return;
	}
	int x = (int)vc->x, y = (int)vc->y;
	int n = p ? (int)p : 1;
	switch (c) {
	case 'G':
	case '`':
		vt_gotoxy(vc, p ? (int)p - 1 : 0, y);
		break;
	case 'A':
		vt_gotoxy(vc, x, y - n);
		break;
	case 'B':
	case 'e':
		vt_gotoxy(vc, x, y + n);
		break;
	case 'C':
	case 'a':
		vt_gotoxy(vc, x + n, y);
		break;
	case 'D':
		vt_gotoxy(vc, x - n, y);
		break;
	case 'E':
		vt_gotoxy(vc, 0, y + n);
		break;
	case 'F':
		vt_gotoxy(vc, 0, y - n);
		break;
	case 'd':
		gotoxay(vc, x, p ? (int)p - 1 : 0);
		break;
	case 'H':
	case 'f':
		gotoxay(vc, vc->par[1] ? (int)vc->par[1] - 1 : 0, p ? (int)p - 1 : 0);
		break;
	case 'J':
		erase_display(vc, p);
		break;
	case 'K':
		erase_line(vc, p);
		break;
	case 'L':
		insert_lines(vc, p);
		break;
	case 'M':
		delete_lines(vc, p);
		break;
	case 'P':
		delete_cells(vc, p);
		break;
	case 'c':
		if (!p)
			respond_string(vc, "\033[?6c");
		break;
	case 'g':
		if (!p)
			set_tab_stop(vc, vc->x, false);
		else if (p == 3)
			for (u32 &w : vc->tab_stop)
				w = 0;
		break;
	case 'm':
		set_rendition(vc);
		break;
	case 'q':
		if (p < 4)
			kbd_set_led_mode(vc->number, p < 3 ? p : 4);
		break;
	case 'r': {
		u32 top = p ? p : 1;
		u32 bottom = vc->par[1] ? vc->par[1] : vc->rows;
		if (top < bottom && bottom <= vc->rows) {
			vc->top = top - 1;
			vc->bottom = bottom;
			gotoxay(vc, 0, 0);
		}
		break;
	}
	case 's':
		vt_save_cursor(vc);
		break;
	case 'u':
		vt_restore_cursor(vc);
		break;
	case '@': {
		u32 k = p ? p : 1;
		vt_insert_cells(vc, k < vc->cols - vc->x ? k : vc->cols - vc->x);
		break;
	}
	case 'X':
		erase_cells(vc, p);
		break;
	case ']':
		console_setting(vc);
		break;
	}
	(void)tty;
}

int hex_digit(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

void designate(struct vc_record *vc, int c, bool g1)
{
	u8 set;
	switch (c) {
	case '0':
		set = VT_CS_GRAPHICS;
		break;
	case 'B':
		set = VT_CS_LATIN1;
		break;
	case 'U':
		set = VT_CS_IBMPC;
		break;
	case 'K':
		set = VT_CS_USER;
		break;
	default:
		set = g1 ? vc->g1 : vc->g0;
		break;
	}
	if (g1)
		vc->g1 = set;
	else
		vc->g0 = set;
	if ((bool)vc->g1_selected == g1)
		vc->translate = vt_select_charset_map(set, vc);
}

struct wide_range {
	u32 first, last;
};

constexpr wide_range double_width[] = {
	{0x1100, 0x115f},   {0x2329, 0x232a},   {0x2e80, 0x303e}, {0x3040, 0xa4cf},
	{0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19}, {0xfe30, 0xfe6f},
	{0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

bool is_double_width(u32 cp)
{
	if (cp < double_width[0].first || cp > double_width[12 - 1].last)
		return false;
	int lo = 0, hi = 12 - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		if (cp > double_width[mid].last)
			lo = mid + 1;
		else if (cp < double_width[mid].first)
			hi = mid - 1;
		else
			return true;
	}
	return false;
}

constexpr u32 utf8_limit[6] = {0x7f, 0x7ff, 0xffff, 0x1fffff, 0x3ffffff, 0x7fffffff};

// UTF-8 decoding of one byte. Returns the code point, or -1 when the
// sequence needs more bytes. *rescan asks the caller to decode the byte
// again after handling the replacement character.
long utf8_decode(struct vc_record *vc, u8 c, bool *rescan)
{
	*rescan = false;
	if ((c & 0xc0) == 0x80) {
		if (!vc->utf_count)
			return REPLACEMENT;
		vc->utf_char = (vc->utf_char << 6) | (c & 0x3f);
		vc->npar++;
		if (--vc->utf_count)
			return -1;
		u32 ch = vc->utf_char;
		// npar counts the continuation bytes: the sequence has npar + 1.
		if (ch <= utf8_limit[vc->npar - 1] || ch > utf8_limit[vc->npar])
			return REPLACEMENT;
		if ((ch >= 0xd800 && ch <= 0xdfff) || ch == 0xfffe || ch == 0xffff)
			return REPLACEMENT;
		return ch;
	}
	if (vc->utf_count) {
		vc->utf_count = 0;
		*rescan = true;
		return REPLACEMENT;
	}
	if (c < 0x80)
		return c;
	vc->npar = 0;
	if ((c & 0xe0) == 0xc0) {
		vc->utf_count = 1;
		vc->utf_char = c & 0x1f;
	} else if ((c & 0xf0) == 0xe0) {
		vc->utf_count = 2;
		vc->utf_char = c & 0x0f;
	} else if ((c & 0xf8) == 0xf0) {
		vc->utf_count = 3;
		vc->utf_char = c & 0x07;
	} else if ((c & 0xfc) == 0xf8) {
		vc->utf_count = 4;
		vc->utf_char = c & 0x03;
	} else if ((c & 0xfe) == 0xfc) {
		vc->utf_count = 5;
		vc->utf_char = c & 0x01;
	} else
		return REPLACEMENT;
	return -1;
}

u8 inverted_attr(const struct vc_record *vc, u8 a)
{
	if (!vc->can_do_color)
		return a ^ 0x08;
	if (vc->hi_font_mask == 0x100)
		return (u8)((a & 0x11) | ((a & 0xe0) >> 4) | ((a & 0x0e) << 4));
	return (u8)((a & 0x88) | ((a & 0x70) >> 4) | ((a & 0x07) << 4));
}

int space_glyph(struct vc_record *vc)
{
	int g = unimap_lookup(vc, ' ');
	return g < 0 ? ' ' : g;
}

void draw_char(struct vc_record *vc, struct draw_run *run, u32 ch, u32 c, int himask)
{
	int width = vc->utf && !vc->disp_ctrl && c >= 0x1100 && is_double_width(c) ? 2 : 1;
	int glyph = unimap_lookup(vc, ch);
	bool inverse = false;
	if (glyph & ~himask) {
		if (glyph == -1 || glyph == -2)
			return;
		if ((!vc->utf || vc->disp_ctrl || c < 128) && !(c & ~(u32)himask))
			glyph = (int)c;
		else {
			glyph = unimap_lookup(vc, REPLACEMENT);
			if (glyph < 0) {
				inverse = true;
				glyph = unimap_lookup(vc, '?');
				if (glyph < 0)
					glyph = '?';
			}
		}
	}
	u8 attr = vc->attr;
	if (inverse) {
		flush_run(vc, run);
		attr = inverted_attr(vc, attr);
	}
	bool update = can_update(vc);
	u16 h = vc->hi_font_mask;
	for (int i = 0; i < width; i++) {
		if (vc->need_wrap || vc->insert_mode)
			flush_run(vc, run);
		if (vc->need_wrap) {
			carriage_return(vc);
			line_feed(vc);
		}
		if (vc->insert_mode)
			vt_insert_cells(vc, 1);
		u16 cell = h ? (u16)((((u32)attr << 8) & ~(u32)h) + ((glyph & 0x100) ? h : 0) + (glyph & 0xff))
			     : (u16)(((u32)attr << 8) + (glyph & 0xff));
		vt_cell_put(cell_at(vc->pos), cell);
		if (update && run->x < 0) {
			run->x = (int)vc->x;
			run->from = vc->pos;
		}
		if (vc->x == vc->cols - 1) {
			vc->need_wrap = vc->autowrap;
			run->to = vc->pos + 2;
		} else {
			vc->x++;
			vc->pos += 2;
			run->to = vc->pos;
		}
		glyph = space_glyph(vc);
	}
	if (inverse)
		flush_run(vc, run);
	notify_write(vc, (int)c);
}

} // namespace

extern "C" {

void vt_line_feed(struct vc_record *vc) { line_feed(vc); }

void vt_carriage_return(struct vc_record *vc) { carriage_return(vc); }

void vt_gotoxy(struct vc_record *vc, int x, int y)
{
	int min_y, max_y;
	if (x < 0)
		vc->x = 0;
	else if (x >= (int)vc->cols)
		vc->x = vc->cols - 1;
	else
		vc->x = (u32)x;
	if (vc->origin_mode) {
		min_y = (int)vc->top;
		max_y = (int)vc->bottom;
	} else {
		min_y = 0;
		max_y = (int)vc->rows;
	}
	if (y < min_y)
		vc->y = (u32)min_y;
	else if (y >= max_y)
		vc->y = (u32)(max_y - 1);
	else
		vc->y = (u32)y;
	vc->pos = vc->origin + vc->y * vc->row_bytes + vc->x * 2;
	vc->need_wrap = 0;
}

// The lines a scroll of [top, bottom) moves (the region keeps at least
// its last line), 0 when there is nothing to move in memory: a bad region,
// or a visible console whose driver scrolled the screen itself.
static unsigned scroll_lines(struct vc_record *vc, unsigned top, unsigned bottom, unsigned lines, int dir)
{
	if (bottom > vc->rows || top >= bottom)
		return 0;
	if (lines > bottom - top - 1)
		lines = bottom - top - 1;
	if (lines < 1)
		return 0;
	if (vt_is_visible(vc) && vc->drv->scroll && vc->drv->scroll(vc, (int)top, (int)bottom, dir, (int)lines))
		return 0;
	return lines;
}

void vt_scroll_up(struct vc_record *vc, unsigned top, unsigned bottom, unsigned lines)
{
	lines = scroll_lines(vc, top, bottom, lines, VT_SCROLL_UP);
	if (!lines)
		return;
	u16 *d = cell_at(vc->origin + vc->row_bytes * top);
	u16 *s = cell_at(vc->origin + vc->row_bytes * (top + lines));
	vt_cells_move(d, s, (bottom - top - lines) * vc->row_bytes);
	vt_cells_fill(cell_at(vc->origin + vc->row_bytes * (bottom - lines)), vc->erase_cell, vc->row_bytes * lines);
}

void vt_scroll_down(struct vc_record *vc, unsigned top, unsigned bottom, unsigned lines)
{
	lines = scroll_lines(vc, top, bottom, lines, VT_SCROLL_DOWN);
	if (!lines)
		return;
	u16 *s = cell_at(vc->origin + vc->row_bytes * top);
	u16 *d = cell_at(vc->origin + vc->row_bytes * (top + lines));
	vt_cells_move(d, s, (bottom - top - lines) * vc->row_bytes);
	vt_cells_fill(s, vc->erase_cell, vc->row_bytes * lines);
}

void vt_insert_cells(struct vc_record *vc, unsigned n)
{
	if (n > vc->cols - vc->x)
		n = vc->cols - vc->x;
	u16 *p = cell_at(vc->pos);
	unsigned keep = vc->cols - vc->x - n;
	vt_cells_move(p + n, p, keep * 2);
	vt_cells_fill(p, vc->erase_cell, n * 2);
	vc->need_wrap = 0;
	if (can_update(vc)) {
		if (vc->drv->bmove && keep)
			vc->drv->bmove(vc, (int)vc->y, (int)vc->x, (int)vc->y, (int)(vc->x + n), 1, (int)keep);
		put_erase_cells(vc, (int)vc->y, (int)vc->x, (int)n);
	}
}

u8 vt_build_attr(struct vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic)
{
	if (vc->drv && vc->drv->build_attr)
		return vc->drv->build_attr(vc, color, intensity, blink, underline, reverse, italic);
	if (!vc->can_do_color)
		return (u8)(intensity | (italic ? 2 : 0) | (underline ? 4 : 0) | (reverse ? 8 : 0) | (blink ? 0x80 : 0));
	u8 a = color;
	if (italic)
		a = (u8)((a & 0xf0) | vc->it_color);
	else if (underline)
		a = (u8)((a & 0xf0) | vc->ul_color);
	else if (intensity == VT_INT_HALF)
		a = (u8)((a & 0xf0) | vc->half_color);
	if (reverse)
		a = (u8)((a & 0x88) | (((a >> 4) | (a << 4)) & 0x77));
	if (blink)
		a ^= 0x80;
	if (intensity == VT_INT_BOLD)
		a ^= 0x08;
	if (vc->hi_font_mask == 0x100)
		a = (u8)(a << 1);
	return a;
}

void vt_update_attr(struct vc_record *vc)
{
	vc->attr = vt_build_attr(vc, vc->color, vc->intensity, vc->blink, vc->underline,
				 vc->reverse ^ vc->reverse_screen, vc->italic);
	vc->erase_cell = (u16)((vt_build_attr(vc, vc->color, VT_INT_NORMAL, vc->blink, 0, vc->reverse_screen, 0) << 8) | ' ');
}

void vt_save_cursor(struct vc_record *vc)
{
	vc->saved_x = vc->x;
	vc->saved_y = vc->y;
	vc->saved_intensity = vc->intensity;
	vc->saved_italic = vc->italic;
	vc->saved_underline = vc->underline;
	vc->saved_blink = vc->blink;
	vc->saved_reverse = vc->reverse;
	vc->saved_g1_selected = vc->g1_selected;
	vc->saved_g0 = vc->g0;
	vc->saved_g1 = vc->g1;
	vc->saved_color = vc->color;
}

void vt_restore_cursor(struct vc_record *vc)
{
	vt_gotoxy(vc, (int)vc->saved_x, (int)vc->saved_y);
	vc->intensity = vc->saved_intensity;
	vc->italic = vc->saved_italic;
	vc->underline = vc->saved_underline;
	vc->blink = vc->saved_blink;
	vc->reverse = vc->saved_reverse;
	vc->g1_selected = vc->saved_g1_selected;
	vc->g0 = vc->saved_g0;
	vc->g1 = vc->saved_g1;
	vc->color = vc->saved_color;
	select_translation(vc);
	vt_update_attr(vc);
	vc->need_wrap = 0;
}

void vt_reset_terminal(struct vc_record *vc, int do_clear)
{
	vc->top = 0;
	vc->bottom = vc->rows;
	vc->parse_state = ES_NORMAL;
	vc->priv_marker = 0;
	vc->translate = vt_select_charset_map(VT_CS_LATIN1, vc);
	vc->g0 = VT_CS_LATIN1;
	vc->g1 = VT_CS_GRAPHICS;
	vc->g1_selected = 0;
	vc->need_wrap = 0;
	vc->report_mouse = 0;
	vc->utf = default_utf8 ? 1 : 0;
	vc->utf_count = 0;
	vc->disp_ctrl = 0;
	vc->toggle_meta = 0;
	vc->reverse_screen = 0;
	vc->origin_mode = 0;
	vc->insert_mode = 0;
	vc->autowrap = 1;
	vc->cursor_visible = 1;
	kbd_reset_console(vc->number);
	vc->cursor_type = VT_CUR_DEFAULT;
	vc->complement_mask = vc->saved_complement_mask;
	default_rendition(vc);
	vt_update_attr(vc);
	vc->tab_stop[0] = 0x01010100;
	for (int i = 1; i < 8; i++)
		vc->tab_stop[i] = 0x01010101;
	vc->bell_pitch = 750;
	vc->bell_duration = HZ / 8;
	vt_gotoxy(vc, 0, 0);
	vt_save_cursor(vc);
	if (do_clear)
		erase_display(vc, 2);
}

void vt_respond(struct tty *tty, const char *text)
{
	for (; *text; text++)
		tty_insert_flip_char(tty, (unsigned char)*text, TTY_NORMAL);
	tty_schedule_flip(tty);
}

void vt_mouse_report(struct tty *tty, int button, int x, int y)
{
	char buf[] = {'\033', '[', 'M', (char)(' ' + button), (char)('!' + x), (char)('!' + y), 0};
	vt_respond(tty, buf);
}

void vt_do_control(struct tty *tty, struct vc_record *vc, int c)
{
	// Control characters act in every state, even inside a sequence.
	switch (c) {
	case 0:
		return;
	case 7:
		if (vc->bell_duration)
			kd_mksound(vc->bell_pitch, vc->bell_duration);
		return;
	case 8:
		if (vc->x) {
			vc->pos -= 2;
			vc->x--;
		}
		vc->need_wrap = 0;
		notify_write(vc, 8);
		return;
	case 9:
		vc->pos -= vc->x * 2;
		while (vc->x < vc->cols - 1) {
			vc->x++;
			if (tab_stop_at(vc, vc->x))
				break;
		}
		vc->pos += vc->x * 2;
		notify_write(vc, 9);
		return;
	case 10:
	case 11:
	case 12:
		line_feed(vc);
		if (!kbd_test_flag(vc->number, KBD_F_CRLF))
			return;
		[[fallthrough]];
	case 13:
		carriage_return(vc);
		return;
	case 14:
		vc->g1_selected = 1;
		vc->translate = vt_select_charset_map(vc->g1, vc);
		vc->disp_ctrl = 1;
		return;
	case 15:
		vc->g1_selected = 0;
		vc->translate = vt_select_charset_map(vc->g0, vc);
		vc->disp_ctrl = 0;
		return;
	case 24:
	case 26:
		vc->parse_state = ES_NORMAL;
		return;
	case 27:
		vc->parse_state = ES_ESC;
		return;
	case 127:
		return;
	case 155:
		vc->parse_state = ES_SQUARE;
		return;
	}
	switch (vc->parse_state) {
	case ES_ESC:
		vc->parse_state = ES_NORMAL;
		switch (c) {
		case '[':
			vc->parse_state = ES_SQUARE;
			break;
		case ']':
			vc->parse_state = ES_NONSTD;
			break;
		case '%':
			vc->parse_state = ES_PERCENT;
			break;
		case 'E':
			carriage_return(vc);
			line_feed(vc);
			break;
		case 'M':
			reverse_index(vc);
			break;
		case 'D':
			line_feed(vc);
			break;
		case 'H':
			set_tab_stop(vc, vc->x, true);
			break;
		case 'Z':
			respond_string(vc, "\033[?6c");
			break;
		case '7':
			vt_save_cursor(vc);
			break;
		case '8':
			vt_restore_cursor(vc);
			break;
		case '(':
			vc->parse_state = ES_SETG0;
			break;
		case ')':
			vc->parse_state = ES_SETG1;
			break;
		case '#':
			vc->parse_state = ES_HASH;
			break;
		case 'c':
			vt_reset_terminal(vc, 1);
			break;
		case '=':
			kbd_set_flag(vc->number, KBD_F_APPKEYPAD, true);
			break;
		case '>':
			kbd_set_flag(vc->number, KBD_F_APPKEYPAD, false);
			break;
		}
		return;
	case ES_NONSTD:
		if (c == 'P') {
			for (u32 &p : vc->par)
				p = 0;
			vc->npar = 0;
			vc->parse_state = ES_PALETTE;
			return;
		}
		if (c == 'R')
			vt_reset_palette(vc);
		vc->parse_state = ES_NORMAL;
		return;
	case ES_PALETTE: {
		int d = hex_digit(c);
		if (d < 0) {
			vc->parse_state = ES_NORMAL;
			return;
		}
		vc->par[vc->npar++] = (u32)d;
		if (vc->npar == 7) {
			u8 *e = vc->palette + vc->par[0] * 3;
			e[0] = (u8)(16 * vc->par[1] + vc->par[2]);
			e[1] = (u8)(16 * vc->par[3] + vc->par[4]);
			e[2] = (u8)(16 * vc->par[5] + vc->par[6]);
			vt_set_palette(vc);
			vc->parse_state = ES_NORMAL;
		}
		return;
	}
	case ES_SQUARE:
		for (u32 &p : vc->par)
			p = 0;
		vc->npar = 0;
		vc->parse_state = ES_GETPARS;
		if (c == '[') {
			vc->parse_state = ES_FUNCKEY;
			return;
		}
		vc->priv_marker = (c == '?');
		if (vc->priv_marker)
			return;
		[[fallthrough]];
	case ES_GETPARS:
		if (c == ';' && vc->npar < NPAR - 1) {
			vc->npar++;
			return;
		}
		if (c >= '0' && c <= '9') {
			u32 v = vc->par[vc->npar] * 10 + (u32)(c - '0');
			vc->par[vc->npar] = v < PAR_MAX ? v : PAR_MAX;
			return;
		}
		vc->parse_state = ES_GOTPARS;
		[[fallthrough]];
	case ES_GOTPARS:
		final_byte(tty, vc, c);
		return;
	case ES_PERCENT:
		vc->parse_state = ES_NORMAL;
		if (c == '@')
			vc->utf = 0;
		else if (c == 'G' || c == '8')
			vc->utf = 1;
		return;
	case ES_FUNCKEY:
		vc->parse_state = ES_NORMAL;
		return;
	case ES_HASH:
		vc->parse_state = ES_NORMAL;
		if (c == '8') {
			vc->erase_cell = (u16)((vc->erase_cell & 0xff00) | 'E');
			erase_display(vc, 2);
			vc->erase_cell = (u16)((vc->erase_cell & 0xff00) | ' ');
			update_region(vc, vc->origin, (int)(vc->buf_size / 2));
		}
		return;
	case ES_SETG0:
		designate(vc, c, false);
		vc->parse_state = ES_NORMAL;
		return;
	case ES_SETG1:
		designate(vc, c, true);
		vc->parse_state = ES_NORMAL;
		return;
	default:
		vc->parse_state = ES_NORMAL;
		return;
	}
}

int vt_do_write(struct tty *tty, const unsigned char *buf, int count)
{
	static bool warned_unallocated;
	if (in_interrupt())
		return count;
	acquire_console_mutex();
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	if (!vc) {
		printk(KERN_ERR "vt: argh, driver_data is NULL !\n");
		release_console_mutex();
		return 0;
	}
	if (!vc_cons_allocated(vc->number)) {
		if (!warned_unallocated) {
			warned_unallocated = true;
			printk("con_write: tty %d not allocated\n", vc->number + 1);
		}
		release_console_mutex();
		return 0;
	}
	if ((int)vc->number == fg_console)
		vt_hide_cursor(vc);
	int himask = vc->hi_font_mask ? 0x1ff : 0xff;
	struct draw_run run = {0, 0, -1};
	int done = 0;
	bool rescan = false;
	u8 byte = 0;
	while (!tty->stopped && (rescan || count > 0)) {
		if (!rescan) {
			byte = *buf++;
			count--;
			done++;
		}
		u32 c = byte; // the value tested for control purposes
		long ch = byte;
		rescan = false;
		if (vc->parse_state == ES_NORMAL) {
			if (vc->utf && !vc->disp_ctrl) {
				ch = utf8_decode(vc, byte, &rescan);
				if (ch < 0)
					continue;
				c = (u32)ch;
			} else {
				ch = vc->translate ? vc->translate[vc->toggle_meta ? (byte | 0x80) : byte]
						   : (vc->toggle_meta ? (byte | 0x80) : byte);
			}
		}
		struct vt_notify_param param = {vc, (int)ch};
		if (atomic_notifier_call_chain(&vt_notifier_chain, VTN_PREWRITE, &param) == NOTIFY_STOP)
			continue;
		ch = param.c;
		bool ok = ch && (c >= 32 || (vc->disp_ctrl && !(CTRL_ALWAYS >> c & 1)) ||
				 (!vc->disp_ctrl && !vc->utf && !(CTRL_ACTION >> c & 1)));
		ok = ok && (c != 127 || vc->disp_ctrl) && c != 155;
		if (ok && vc->parse_state == ES_NORMAL) {
			draw_char(vc, &run, (u32)ch, c, himask);
			continue;
		}
		flush_run(vc, &run);
		vt_do_control(tty, vc, (int)c);
	}
	// Stopped with a byte still to decode again: it was not taken.
	if (rescan)
		done--;
	flush_run(vc, &run);
	console_conditional_schedule();
	release_console_mutex();
	struct vt_notify_param param = {vc, 0};
	atomic_notifier_call_chain(&vt_notifier_chain, VTN_UPDATE, &param);
	return done;
}

int con_write(struct tty *tty, const unsigned char *buf, int count)
{
	int n = vt_do_write(tty, buf, count);
	vt_tty_flush_chars(tty);
	return n;
}

} // extern "C"
