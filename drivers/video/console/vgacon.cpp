// drivers/video/console/vgacon.cpp: the VGA text console. The adapter is
// reached through the ISA port window (isa_io_base) and the ISA memory
// window (vgacon_remap_base); the screen lives in video memory while its
// console is shown, and the hardware start address scrolls it.
#include <orvane/vgacon.h>
#include <orvane/vt_display.h>
#include <orvane/kbd_kern.h>
#include <orvane/spinlock.h>
#include <orvane/ioport.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/io.h>
#include <asm/time.h>
#include <asm/pci-bridge.h>

extern "C" {
// Picks an adapter type from the boot screen information, checks that its text memory keeps data,
// and serves the console layer through the vga_con table. vgacon_startup fills the shared state
// below (type, CRTC ports, memory bounds, font height) that the other operations read, so it has
// to run first. Switching copies a console's saved screen into video memory, saving copies it
// back, and scrolling moves origin, vis_origin and pos within that memory. While vga_is_gfx is
// set, these three leave the cells alone. Startup hands over to dummy_con when it finds no usable
// text adapter.
int vga_video_type;
unsigned long vga_vram_base, vga_vram_end;
unsigned int vga_vram_size;
u16 vga_video_port_reg, vga_video_port_val;
int vga_is_gfx;
// Byte offset from vga_vram_base of the origin at the last wrap during upward scrolling, or 0 when
// there is no wrapped history. vgacon_scrolldelta derives the size of its ring from it.
unsigned long vga_rolled_over;
bool vga_hardscroll_enabled;
bool vga_hardscroll_user_enable = true;
bool vga_512_chars;
}

namespace {

// Keeps an index write and its data access together. The read and write helpers do not take it,
// while write_crtc_pair and vgacon_set_cursor_size do, so those two must not be called with it
// held.
DEFINE_SPINLOCK(vga_lock);

bool vga_can_do_color;
unsigned vga_video_num_columns, vga_video_num_lines;
unsigned vga_video_font_height, vga_default_font_height;
unsigned vga_scan_lines;
bool vga_palette_blanked;
int vga_vesa_blanked;
bool vga_font_is_default = true;
unsigned vgacon_xres, vgacon_yres;
// The last cursor shape programmed; vgacon_set_cursor_size skips the slow port accesses when the
// shape is unchanged.
int cursor_size_lastfrom, cursor_size_lastto;
unsigned long vgacon_uni_pagedir;
int vgacon_refcount;
bool vga_init_done;
bool vga_bootup_console;
bool vgacon_text_mode_force;

// Registers saved while the sync signals are off.
struct {
	u8 SeqCtrlIndex, CrtCtrlIndex, CrtMiscIO;
	u8 HorizontalTotal, HorizDisplayEnd, StartHorizRetrace, EndHorizRetrace;
	u8 Overflow, StartVertRetrace, EndVertRetrace, ModeControl, ClockingMode;
} vga_state;

constexpr unsigned VGA_ATT_W = 0x3c0;
constexpr unsigned VGA_MIS_W = 0x3c2;
constexpr unsigned VGA_SEQ_I = 0x3c4;
constexpr unsigned VGA_SEQ_D = 0x3c5;
constexpr unsigned VGA_PEL_MSK = 0x3c6;
constexpr unsigned VGA_PEL_IW = 0x3c8;
constexpr unsigned VGA_PEL_D = 0x3c9;
constexpr unsigned VGA_MIS_R = 0x3cc;
constexpr unsigned VGA_GFX_I = 0x3ce;
constexpr unsigned VGA_GFX_D = 0x3cf;
constexpr unsigned long VGA_FONT_WINDOW = 0xa0000;
constexpr unsigned FONT_CHARS_BYTES = 8192; // 256 glyphs of 32 bytes

u8 vga_in(unsigned port) { return in_8((volatile u8 __iomem *)(isa_io_base + port)); }

void vga_out(unsigned port, u8 v)
{
	udelay(1);
	out_8((volatile u8 __iomem *)(isa_io_base + port), v);
}

// Index and value in one 16-bit access, index in the low byte.
void vga_outw(unsigned port, u16 v)
{
	udelay(1);
	out_le16((volatile u16 __iomem *)(isa_io_base + port), v);
}

void write_crtc(u8 reg, u8 val) { vga_outw(vga_video_port_reg, (u16)(reg | val << 8)); }

u8 read_crtc(u8 reg)
{
	vga_out(vga_video_port_reg, reg);
	return vga_in(vga_video_port_val);
}

void write_seq(u8 reg, u8 val)
{
	vga_out(VGA_SEQ_I, reg);
	vga_out(VGA_SEQ_D, val);
}

u8 read_seq(u8 reg)
{
	vga_out(VGA_SEQ_I, reg);
	return vga_in(VGA_SEQ_D);
}

void write_gfx(u8 reg, u8 val)
{
	vga_out(VGA_GFX_I, reg);
	vga_out(VGA_GFX_D, val);
}

// Gives 0x3da for the colour ports (0x3d4 + 6) and 0x3ba for the monochrome ones. Reading this
// port makes the attribute controller take the next write to 0x3c0 as an index.
unsigned input_status_port() { return vga_video_port_reg + 6u; }

// A register pair holding a cell number, high byte first.
void write_crtc_pair(u8 reg, unsigned long value)
{
	spin_irqsave_guard g(&vga_lock);
	write_crtc(reg, (u8)(value >> 8));
	write_crtc((u8)(reg + 1), (u8)value);
}

// The CRTC counts cells of two bytes, so a byte offset is halved: one 80-column row down is offset
// 160, cell 80.
void vga_set_mem_top(struct vc_record *vc) { write_crtc_pair(12, (vc->vis_origin - vga_vram_base) / 2); }

void vga_set_cursor_pos(struct vc_record *vc) { write_crtc_pair(14, (vc->pos - vga_vram_base) / 2); }

void vgacon_set_cursor_size(int from, int to)
{
	if (from == cursor_size_lastfrom && to == cursor_size_lastto)
		return;
	cursor_size_lastfrom = from;
	cursor_size_lastto = to;
	spin_irqsave_guard g(&vga_lock);
	u8 curs = 0, cure = 0;
	if (vga_video_type >= VIDEO_TYPE_VGAC) {
		curs = read_crtc(0x0a);
		cure = read_crtc(0x0b);
	}
	// Only the low five bits hold the scan line; the upper bits carry other settings and are kept
	// on VGA, where the registers were read back above.
	curs = (u8)((curs & 0xc0) | from);
	cure = (u8)((cure & 0xe0) | to);
	write_crtc(0x0a, curs);
	write_crtc(0x0b, cure);
}

void vga_load_palette(struct vc_record *vc, const unsigned char *table)
{
	vga_out(VGA_PEL_MSK, 0xff);
	for (int i = 0; i < 16; i++) {
		vga_out(VGA_PEL_IW, table[i]);
		// The DAC takes six bits per colour, so an 8-bit 255 becomes 63. Its index advances after
		// each red, green and blue triple.
		vga_out(VGA_PEL_D, vc->palette[3 * i] >> 2);
		vga_out(VGA_PEL_D, vc->palette[3 * i + 1] >> 2);
		vga_out(VGA_PEL_D, vc->palette[3 * i + 2] >> 2);
	}
}

void vga_reset_palette()
{
	for (int i = 0; i < 16; i++) {
		// Index and value go to the same port, so the flip-flop is reset before each pair;
		// otherwise an index could be taken as a value.
		vga_in(input_status_port());
		vga_out(VGA_ATT_W, (u8)i);
		vga_out(VGA_ATT_W, (u8)i);
	}
	// Bit 5 of the index gives the palette back to the display; the screen stays blank while it is
	// clear.
	vga_out(VGA_ATT_W, 0x20);
	for (int i = 0; i < 16; i++) {
		vga_out(VGA_PEL_IW, color_table[i]);
		vga_out(VGA_PEL_D, (u8)default_red[i]);
		vga_out(VGA_PEL_D, (u8)default_grn[i]);
		vga_out(VGA_PEL_D, (u8)default_blu[i]);
	}
}

unsigned font_height_of(const struct vc_record *vc)
{
	return vc->font.height ? vc->font.height : (vga_video_font_height ? vga_video_font_height : 16);
}

bool vgacon_size_allowed(const struct vc_record *vc, unsigned width, unsigned height)
{
	// The row limit scales with the font: a boot screen of 25 lines with a 16-line font allows 25
	// * 16 / 8 = 50 rows of an 8-line font. Odd widths are refused because the CRTC offset
	// register is given width / 2.
	return !(width % 2) && width <= boot_screen_info.orig_video_cols &&
	       height <= boot_screen_info.orig_video_lines * vga_default_font_height / font_height_of(vc);
}

void vgacon_doresize(struct vc_record *vc, unsigned width, unsigned height)
{
	spin_irqsave_guard g(&vga_lock);
	unsigned fh = font_height_of(vc);
	vgacon_xres = width * 8;
	vgacon_yres = height * fh;
	u8 ovr = 0, r11 = 0;
	unsigned scan = 0;
	bool vga = vga_video_type >= VIDEO_TYPE_VGAC;
	if (vga) {
		// The register holds the last displayed line, not the count: 25 rows of 16 lines give 400,
		// stored as 399 (0x18f). Double scanning and the CRTC's divide-by-two mode change the
		// count first.
		scan = height * fh;
		if (read_crtc(0x09) & 0x80)
			scan <<= 1;
		if (read_crtc(0x17) & 0x04)
			scan >>= 1;
		scan -= 1;
		ovr = read_crtc(0x07);
		// Bits 8 and 9 of the line number live in bits 1 and 6 of the overflow register. For
		// 0x18f, bit 1 is set and bit 6 is cleared, and 0x8f goes to register 0x12.
		ovr = (u8)((ovr & 0xbd) | ((scan & 0x100) >> 7) | ((scan & 0x200) >> 3));
		r11 = read_crtc(0x11);
		// Bit 7 of register 0x11 write-protects CRTC registers 0 to 7, so it is cleared before
		// registers 1 and 7 are written and the old value is put back last.
		write_crtc(0x11, r11 & 0x7f);
	}
	write_crtc(0x01, (u8)(width - 1));
	write_crtc(0x13, (u8)(width / 2));
	if (vga) {
		write_crtc(0x12, (u8)scan);
		write_crtc(0x07, ovr);
		write_crtc(0x11, r11);
	}
}

// Moves only the visible start, never origin, so the live screen stays put. A zero argument
// returns to the live screen; a negative one goes back into history.
int vgacon_scrolldelta(struct vc_record *vc, int lines)
{
	if (!lines) {
		vc->vis_origin = vc->origin;
	} else {
		long row = vc->row_bytes;
		long margin = row * 4;
		long ul, we;
		long base = (long)vga_vram_base;
		// After a wrap the history is a ring: the oldest text starts at scr_end, runs to the old
		// end and continues at the base. Without one, positions are plain offsets from the base.
		if ((long)vga_rolled_over > (long)(vc->scr_end - vga_vram_base) + margin) {
			ul = (long)(vc->scr_end - vga_vram_base);
			we = (long)vga_rolled_over + row;
		} else {
			ul = 0;
			we = vga_vram_size;
		}
		// p is the wanted view and st the live screen, both measured from the oldest text. With
		// origin at 1600, scr_end at 5600, a wrap at 28640 and 160-byte rows, we is 28800 and st
		// is 24800. Going back 20 rows gives p = 21600, which maps to offset 27200, near the end
		// of the used memory.
		long p = ((long)vc->vis_origin - base - ul + we) % we + lines * row;
		long st = ((long)vc->origin - base - ul + we) % we;
		if (st < 2 * margin)
			margin = 0;
		// A view within four rows of either end snaps to that end. The margin is dropped when the
		// history is shorter than two margins, where snapping would hide it.
		if (p < margin)
			p = 0;
		if (p > st - margin)
			p = st;
		vc->vis_origin = (unsigned long)(base + (p + ul) % we);
	}
	vga_set_mem_top(vc);
	return 1;
}

void vga_vesa_blank(int mode)
{
	// Registers are saved only on the first step into blanking. Going from one blank level to
	// another must not save the already altered values, since vga_vesa_unblank restores from them.
	if (!vga_vesa_blanked) {
		spin_irqsave_guard g(&vga_lock);
		vga_state.SeqCtrlIndex = vga_in(VGA_SEQ_I);
		vga_state.CrtCtrlIndex = vga_in(vga_video_port_reg);
		vga_state.CrtMiscIO = vga_in(VGA_MIS_R);
		vga_state.HorizontalTotal = read_crtc(0x00);
		vga_state.HorizDisplayEnd = read_crtc(0x01);
		vga_state.StartHorizRetrace = read_crtc(0x04);
		vga_state.EndHorizRetrace = read_crtc(0x05);
		vga_state.Overflow = read_crtc(0x07);
		vga_state.StartVertRetrace = read_crtc(0x10);
		vga_state.EndVertRetrace = read_crtc(0x11);
		vga_state.ModeControl = read_crtc(0x17);
		vga_state.ClockingMode = read_seq(0x01);
	}
	spin_irqsave_guard g(&vga_lock);
	// Bit 5 of the clocking mode turns the screen off while the sequencer keeps running.
	write_seq(0x01, vga_state.ClockingMode | 0x20);
	if (vga_state.CrtMiscIO & 0x80)
		vga_out(VGA_MIS_W, vga_state.CrtMiscIO & 0xef);
	// Bit 0 of mode stops vertical sync and bit 1 horizontal sync, by moving the retrace positions
	// out of reach; 3 stops both.
	if (mode & 1) {
		write_crtc(0x10, 0xff);
		write_crtc(0x11, 0x40);
		write_crtc(0x07, vga_state.Overflow | 0x84);
	}
	if (mode & 2) {
		write_crtc(0x04, 0xff);
		write_crtc(0x05, 0x00);
	}
	// The index registers go back to what they held on entry, so code that was between an index
	// write and its data access can continue.
	vga_out(VGA_SEQ_I, vga_state.SeqCtrlIndex);
	vga_out(vga_video_port_reg, vga_state.CrtCtrlIndex);
}

void vga_vesa_unblank()
{
	spin_irqsave_guard g(&vga_lock);
	vga_out(VGA_MIS_W, vga_state.CrtMiscIO);
	write_crtc(0x00, vga_state.HorizontalTotal);
	write_crtc(0x01, vga_state.HorizDisplayEnd);
	write_crtc(0x04, vga_state.StartHorizRetrace);
	write_crtc(0x05, vga_state.EndHorizRetrace);
	write_crtc(0x07, vga_state.Overflow);
	write_crtc(0x10, vga_state.StartVertRetrace);
	write_crtc(0x11, vga_state.EndVertRetrace);
	write_crtc(0x17, vga_state.ModeControl);
	write_seq(0x01, vga_state.ClockingMode);
	vga_out(VGA_SEQ_I, vga_state.SeqCtrlIndex);
	vga_out(vga_video_port_reg, vga_state.CrtCtrlIndex);
}

void vga_pal_blank()
{
	vga_out(VGA_PEL_MSK, 0xff);
	for (int i = 0; i < 16; i++) {
		vga_out(VGA_PEL_IW, (u8)i);
		vga_out(VGA_PEL_D, 0);
		vga_out(VGA_PEL_D, 0);
		vga_out(VGA_PEL_D, 0);
	}
}

// Copies glyphs to or from plane 2. The buffer holds 32 bytes per glyph whatever the font height,
// so it must be 8192 bytes long, or 16384 with ch512.
int vgacon_do_font_op(u8 *data, bool set, bool ch512)
{
	if (!data)
		return -EINVAL;
	volatile u8 *window = (volatile u8 *)(vgacon_remap_base + VGA_FONT_WINDOW);
	vga_font_is_default = false;
	{
		spin_irqsave_guard g(&vga_lock);
		// Under a sequencer reset, selects plane 2 alone with sequential addressing and maps it at
		// 0xa0000. Text cells cannot be reached through the usual window until the second block
		// restores the text layout.
		write_seq(0x00, 0x01);
		write_seq(0x02, 0x04);
		write_seq(0x04, 0x07);
		write_seq(0x00, 0x03);
		write_gfx(0x04, 0x02);
		write_gfx(0x05, 0x00);
		write_gfx(0x06, 0x00);
	}
	for (unsigned half = 0; half < (ch512 ? 2u : 1u); half++) {
		// The second 256 glyphs sit 16384 bytes into the plane, but follow directly in the buffer
		// at 8192.
		volatile u8 *w = window + half * 2 * FONT_CHARS_BYTES;
		u8 *d = data + half * FONT_CHARS_BYTES;
		for (unsigned i = 0; i < FONT_CHARS_BYTES; i++) {
			if (set)
				w[i] = d[i];
			else
				d[i] = w[i];
		}
	}
	{
		spin_irqsave_guard g(&vga_lock);
		write_seq(0x00, 0x01);
		write_seq(0x02, 0x03);
		write_seq(0x04, 0x03);
		if (set)
			write_seq(0x03, ch512 ? 0x04 : 0x00);
		write_seq(0x00, 0x03);
		write_gfx(0x04, 0x00);
		write_gfx(0x05, 0x10);
		// Puts the text window back at 0xb0000 for the monochrome EGA type and at 0xb8000 for the
		// others.
		write_gfx(0x06, vga_video_type == VIDEO_TYPE_EGAM ? 0x0a : 0x0e);
	}
	// With 512 glyphs, attribute bit 3 (0x0800 in a cell) selects the font half. It is therefore
	// taken out of the colour plane mask, 0x07 instead of 0x0f, or it would also brighten the
	// character.
	if (set && ch512 != vga_512_chars) {
		for (auto &slot : vc_cons)
			if (slot.d && slot.d->drv == &vga_con)
				slot.d->hi_font_mask = ch512 ? 0x0800 : 0;
		vga_512_chars = ch512;
		vga_in(input_status_port());
		vga_out(VGA_ATT_W, 0x12);
		vga_out(VGA_ATT_W, ch512 ? 0x07 : 0x0f);
		vga_in(input_status_port());
		vga_out(VGA_ATT_W, 0x20);
	}
	return 0;
}

// The rows a font height gives, or 0 when it cannot be used: the glyph
// cells hold 32 lines, and a height outside them would program nonsense
// into the maximum scan line.
static unsigned vgacon_rows_for_height(const struct vc_record *vc, unsigned fontheight)
{
	if (!fontheight || fontheight > 32)
		return 0;
	return vc->scan_lines / fontheight;
}

int vgacon_adjust_height(struct vc_record *vc, unsigned fontheight)
{
	unsigned rows = vgacon_rows_for_height(vc, fontheight);
	if (!rows)
		return -EINVAL;
	// Only whole rows are shown: 400 scan lines with a 14-line font give 28 rows, so the last line
	// is 391 and the remaining 8 lines go unused.
	unsigned maxscan = rows * fontheight - 1;
	{
		spin_irqsave_guard g(&vga_lock);
		u8 ovr = read_crtc(0x07);
		u8 fsr = read_crtc(0x09);
		write_crtc(0x07, (u8)((ovr & 0xbd) + ((maxscan & 0x100) >> 7) + ((maxscan & 0x200) >> 3)));
		write_crtc(0x09, (u8)((fsr & 0xe0) + fontheight - 1));
		write_crtc(0x12, (u8)(maxscan & 0xff));
	}
	vga_video_font_height = fontheight;
	for (auto &slot : vc_cons) {
		struct vc_record *c = slot.d;
		if (!c || c->drv != &vga_con)
			continue;
		if (vt_is_visible(c)) {
			// No real shape is -1, so the next cursor call cannot be skipped as unchanged and does
			// reach the registers.
			cursor_size_lastfrom = cursor_size_lastto = -1;
			vga_con.cursor(c, VT_CUR_DRAW);
		}
		c->font.height = fontheight;
		(void)vc_resize(c, 0, rows);
	}
	return 0;
}

// --- the table's operations ----------------------------------------------

const char *vgacon_fall_back()
{
	default_console_driver = &dummy_con;
	return dummy_con.startup();
}

const char *vgacon_startup(void)
{
	const struct screen_info &si = boot_screen_info;
	u8 mode = si.orig_video_mode;
	if (si.orig_video_is_vga == VIDEO_TYPE_VLFB)
		return vgacon_fall_back();
	// An all-zero mode and size means the boot information describes no text screen. The modes
	// tested next are graphics modes, which have no text cells.
	if (!mode && !si.orig_video_lines && !si.orig_video_cols)
		return vgacon_fall_back();
	if (mode == 0x0d || mode == 0x0e || mode == 0x10 || mode == 0x12 || mode == 0x6a)
		return vgacon_fall_back();
	// Without both windows there is no adapter to reach.
	if (!isa_io_base || !vgacon_remap_base)
		return vgacon_fall_back();

	vga_video_num_columns = si.orig_video_cols;
	vga_video_num_lines = si.orig_video_lines;
	unsigned long phys;
	const char *display_desc;
	vga_can_do_color = mode != 7;
	vga_scan_lines = 0;
	if (mode == 7) {
		phys = 0xb0000;
		vga_video_port_reg = 0x3b4;
		vga_video_port_val = 0x3b5;
		// A low byte of 0x10 here marks an adapter older than EGA; those get 8 KiB of memory and a
		// fixed font height, and hardware scrolling is not enabled for them.
		if ((si.orig_video_ega_bx & 0xff) == 0x10) {
			vga_video_type = VIDEO_TYPE_MDA;
			vga_vram_size = 0x2000;
			display_desc = "*MDA";
			(void)request_region(0x3b0, 12, "mda");
			(void)request_region(0x3bf, 1, "mda");
			vga_video_font_height = 14;
		} else {
			vga_video_type = VIDEO_TYPE_EGAM;
			vga_vram_size = 0x8000;
			display_desc = "EGA+";
			(void)request_region(0x3b0, 16, "ega");
		}
	} else {
		phys = 0xb8000;
		vga_video_port_reg = 0x3d4;
		vga_video_port_val = 0x3d5;
		if ((si.orig_video_ega_bx & 0xff) == 0x10) {
			vga_video_type = VIDEO_TYPE_CGA;
			vga_vram_size = 0x2000;
			display_desc = "*CGA";
			(void)request_region(0x3d4, 2, "cga");
			vga_video_font_height = 8;
		} else {
			vga_vram_size = 0x8000;
			if (!si.orig_video_is_vga) {
				vga_video_type = VIDEO_TYPE_EGAC;
				display_desc = "EGA";
				(void)request_region(0x3c0, 32, "ega");
			} else {
				vga_video_type = VIDEO_TYPE_VGAC;
				display_desc = "VGA+";
				(void)request_region(0x3c0, 32, "vga+");
				vga_reset_palette();
			}
		}
	}
	vga_vram_base = vgacon_remap_base + phys;
	vga_vram_end = vga_vram_base + vga_vram_size;

	// Memory that does not keep the patterns is no adapter.
	u16 *p = (u16 *)vga_vram_base;
	u16 save0 = vt_cell_get(p), save1 = vt_cell_get(p + 1);
	// The two patterns are complements and are then swapped, so every bit is tested as 0 and as 1.
	// Neighbouring cells differ, so two addresses reaching the same cell also fail. The old
	// contents are put back whatever the result.
	vt_cell_put(p, 0xAA55);
	vt_cell_put(p + 1, 0x55AA);
	bool ok = vt_cell_get(p) == 0xAA55 && vt_cell_get(p + 1) == 0x55AA;
	if (ok) {
		vt_cell_put(p, 0x55AA);
		vt_cell_put(p + 1, 0xAA55);
		ok = vt_cell_get(p) == 0x55AA && vt_cell_get(p + 1) == 0xAA55;
	}
	vt_cell_put(p, save0);
	vt_cell_put(p + 1, save1);
	if (!ok)
		return vgacon_fall_back();

	if (vga_video_type == VIDEO_TYPE_EGAC || vga_video_type == VIDEO_TYPE_VGAC ||
	    vga_video_type == VIDEO_TYPE_EGAM) {
		vga_hardscroll_enabled = vga_hardscroll_user_enable;
		vga_default_font_height = si.orig_video_points;
		vga_video_font_height = si.orig_video_points;
		vga_scan_lines = vga_video_font_height * vga_video_num_lines;
	}
	vgacon_xres = vga_video_num_columns * 8;
	vgacon_yres = vga_scan_lines;
	vga_init_done = true;
	return display_desc;
}

void vgacon_init(struct vc_record *vc, int first)
{
	vc->can_do_color = vga_can_do_color;
	if (first) {
		vc->cols = vga_video_num_columns;
		vc->rows = vga_video_num_lines;
	} else {
		(void)vc_resize(vc, vga_video_num_columns, vga_video_num_lines);
	}
	vc->scan_lines = vga_scan_lines;
	vc->font.height = vga_video_font_height;
	vc->complement_mask = 0x7700;
	if (vga_512_chars)
		vc->hi_font_mask = 0x0800;
	// All VGA consoles share one Unicode map.
	unsigned long had = *vc->unimap_loc;
	// Counts each console once, even if init runs again. The console's own map is freed before
	// unimap_loc moves to the shared one, because unimap_free is given only the console and would
	// otherwise find the shared map.
	if (vc->unimap_loc != &vgacon_uni_pagedir) {
		if (had)
			unimap_free(vc);
		vc->unimap_loc = &vgacon_uni_pagedir;
		vgacon_refcount++;
	}
	if (!vgacon_uni_pagedir && had)
		(void)con_set_default_unimap(vc);
}

void vgacon_deinit(struct vc_record *vc)
{
	if (vt_is_visible(vc)) {
		vc->vis_origin = vga_vram_base;
		vga_set_mem_top(vc);
	}
	// The last console to leave frees the shared map, and this has to come before unimap_loc is
	// pointed back at the console's own slot.
	if (vc->unimap_loc == &vgacon_uni_pagedir && vgacon_refcount > 0 && !--vgacon_refcount)
		unimap_free(vc);
	vc->unimap_loc = &vc->unimap;
	(void)con_set_default_unimap(vc);
}

// Drawing needs no work, since a shown console's cells already are the video memory.
void vgacon_clear(struct vc_record *, int, int, int, int) {}
void vgacon_putc(struct vc_record *, int, int, int) {}
void vgacon_putcs(struct vc_record *, const u16 *, int, int, int) {}
void vgacon_bmove(struct vc_record *, int, int, int, int, int, int) {}

void vgacon_cursor(struct vc_record *vc, int mode)
{
	if (vc->display_mode != VT_DISP_TEXT)
		return;
	// Any cursor call first ends a look back through history, so the cursor is seen on the live
	// screen.
	if (vc->origin != vc->vis_origin)
		vgacon_scrolldelta(vc, 0);
	// A start line after the end line hides the cursor on VGA, hence 31 to 30; the other types get
	// 31 to 31.
	int hidden_to = vga_video_type == VIDEO_TYPE_VGAC ? 30 : 31;
	if (mode == VT_CUR_ERASE) {
		vga_set_cursor_pos(vc);
		vgacon_set_cursor_size(31, hidden_to);
		return;
	}
	if (mode != VT_CUR_DRAW && mode != VT_CUR_MOVE)
		return;
	vga_set_cursor_pos(vc);
	int h = (int)font_height_of(vc);
	// Keeps the cursor off the bottom lines of the cell. With a 16-line font the end is 14, an
	// underline starts at 13, a lower third at 10 and a lower half at 8.
	int e = h - (h < 10 ? 1 : 2);
	switch (vc->cursor_type & VT_CUR_HWMASK) {
	case VT_CUR_NONE:
		vgacon_set_cursor_size(31, hidden_to);
		break;
	case VT_CUR_UNDERLINE:
		vgacon_set_cursor_size(h - (h < 10 ? 2 : 3), e);
		break;
	case VT_CUR_LOWER_THIRD:
		vgacon_set_cursor_size(h * 2 / 3, e);
		break;
	case VT_CUR_LOWER_HALF:
		vgacon_set_cursor_size(h / 2, e);
		break;
	case VT_CUR_TWO_THIRDS:
		vgacon_set_cursor_size(h / 3, e);
		break;
	default:
		vgacon_set_cursor_size(1, h);
		break;
	}
}

int vgacon_scroll(struct vc_record *vc, int top, int bottom, int dir, int lines)
{
	// Returns 0 with nothing changed unless the whole screen scrolls in text mode by fewer than
	// half its rows; with 25 rows that means 1 to 11 lines.
	if (top || (u32)bottom != vc->rows || vga_is_gfx || vc->display_mode != VT_DISP_TEXT ||
	    !vga_hardscroll_enabled || lines <= 0 || (u32)lines >= vc->rows / 2)
		return 0;
	if (vc->origin != vc->vis_origin)
		vgacon_scrolldelta(vc, 0);
	unsigned long delta = (unsigned long)lines * vc->row_bytes;
	unsigned long oldo = vc->origin;
	if (dir == VT_SCROLL_UP) {
		// When the next position would reach the end of video memory, the lines that stay are
		// copied to the base and scrolling goes on from there. With 32768 bytes and an 80 by 25
		// screen, one-line scrolls wrap once origin is at 28640.
		if (vc->scr_end + delta >= vga_vram_end) {
			vt_cells_move((u16 *)vga_vram_base, (const u16 *)(oldo + delta), (unsigned)(vc->buf_size - delta));
			vc->origin = vga_vram_base;
			vga_rolled_over = oldo - vga_vram_base;
		} else {
			vc->origin += delta;
		}
		vt_cells_fill((u16 *)(vc->origin + vc->buf_size - delta), vc->erase_cell, (unsigned)delta);
	} else {
		// With too little room above, the screen moves to the end of video memory, leaving delta
		// bytes free at its top for the erased lines. The old history no longer lines up, so the
		// wrap mark is cleared.
		if (oldo - vga_vram_base < delta) {
			vt_cells_move((u16 *)(vga_vram_end - vc->buf_size + delta), (const u16 *)oldo,
				      (unsigned)(vc->buf_size - delta));
			vc->origin = vga_vram_end - vc->buf_size;
			vga_rolled_over = 0;
		} else {
			vc->origin -= delta;
		}
		vt_cells_fill((u16 *)vc->origin, vc->erase_cell, (unsigned)delta);
	}
	vc->scr_end = vc->origin + vc->buf_size;
	vc->vis_origin = vc->origin;
	vga_set_mem_top(vc);
	// pos is an address in video memory, so it has to follow origin to stay on the same row and
	// column.
	vc->pos += vc->origin - oldo;
	return 1;
}

int vgacon_switch(struct vc_record *vc)
{
	vga_video_num_columns = vc->cols;
	vga_video_num_lines = vc->rows;
	if (!vga_is_gfx) {
		vt_cells_move((u16 *)vc->origin, vc->screen_buf, min(vc->buf_size, vga_vram_size));
		unsigned fh = font_height_of(vc);
		// The CRTC is reprogrammed only when the size last set differs from this console's, which
		// avoids disturbing the display on a switch between equal sizes.
		if ((vgacon_xres != vc->cols * 8 || vgacon_yres != vc->rows * fh) &&
		    vgacon_size_allowed(vc, vc->cols, vc->rows))
			vgacon_doresize(vc, vc->cols, vc->rows);
	}
	return 0;
}

int vgacon_blank(struct vc_record *vc, int blank, int mode_switch)
{
	switch (blank) {
	case 0:
		if (vga_vesa_blanked) {
			vga_vesa_unblank();
			vga_vesa_blanked = 0;
		}
		// Palette blanking left the cells intact, so reloading the colours is enough and 0 is
		// returned; the path below returns 1.
		if (vga_palette_blanked) {
			vga_load_palette(vc, color_table);
			vga_palette_blanked = false;
			return 0;
		}
		vga_is_gfx = 0;
		return 1;
	case 1:
	case -1:
		if (!mode_switch && vga_video_type == VIDEO_TYPE_VGAC) {
			vga_pal_blank();
			vga_palette_blanked = true;
			return 0;
		}
		// The view is moved to the base first, because the spaces are written from there.
		vga_con.set_origin(vc);
		vt_cells_fill((u16 *)vga_vram_base, 0x0020, min(vc->buf_size, vga_vram_size));
		if (mode_switch)
			vga_is_gfx = 1;
		return 1;
	default:
		if (vga_video_type == VIDEO_TYPE_VGAC) {
			// Levels 2, 3 and 4 become modes 1, 2 and 3: vertical sync off, horizontal sync off,
			// both off.
			vga_vesa_blank(blank - 1);
			vga_vesa_blanked = blank;
		}
		return 0;
	}
}

int vgacon_font_set(struct vc_record *vc, struct console_font *font, unsigned flags)
{
	if (vga_video_type < VIDEO_TYPE_EGAM)
		return -EINVAL;
	if (font->width != 8 || (font->charcount != 256 && font->charcount != 512))
		return -EINVAL;
	// A height that will be refused is refused before the font is written,
	// so a failed call leaves plane 2 as it was.
	bool recalc = !(flags & 1);
	if (recalc && !vgacon_rows_for_height(vc, font->height))
		return -EINVAL;
	int rc = vgacon_do_font_op(font->data, true, font->charcount == 512);
	if (!rc && recalc)
		rc = vgacon_adjust_height(vc, font->height);
	return rc;
}

int vgacon_font_get(struct vc_record *vc, struct console_font *font)
{
	if (vga_video_type < VIDEO_TYPE_EGAM)
		return -EINVAL;
	font->width = 8;
	font->height = vc->font.height;
	font->charcount = vga_512_chars ? 512 : 256;
	// With no buffer, the call only reports the width, height and glyph count.
	if (!font->data)
		return 0;
	return vgacon_do_font_op(font->data, false, vga_512_chars);
}

int vgacon_resize(struct vc_record *vc, unsigned width, unsigned height, unsigned user)
{
	// The shown screen lives in video memory: a larger one would be written
	// past the window, whoever asks.
	if ((unsigned long)width * height * 2 > vga_vram_size)
		return -EINVAL;
	// A size the hardware cannot be set to is accepted when the user asked for it, but the
	// registers are left alone; other callers get the error.
	if (!vgacon_size_allowed(vc, width, height))
		return user ? 0 : -EINVAL;
	if (vt_is_visible(vc) && !vga_is_gfx)
		vgacon_doresize(vc, width, height);
	return 0;
}

int vgacon_set_palette(struct vc_record *vc, const unsigned char *table)
{
	// Loading colours while the palette is blanked would light the screen up again, so it is
	// refused.
	if (vga_video_type != VIDEO_TYPE_VGAC || vga_palette_blanked || !vt_is_visible(vc))
		return -EINVAL;
	vga_load_palette(vc, table);
	return 0;
}

int vgacon_set_origin(struct vc_record *vc)
{
	if (vga_is_gfx || (console_blanked && !vga_palette_blanked))
		return 0;
	vc->origin = vc->vis_origin = vga_vram_base;
	vga_set_mem_top(vc);
	// Starting again at the base drops the history, so a wrap mark kept from before would let
	// scrolling back show unrelated text.
	vga_rolled_over = 0;
	return 1;
}

void vgacon_save_screen(struct vc_record *vc)
{
	// The first save takes over the cursor position found at boot, so output continues after the
	// text already on the screen.
	if (!vga_bootup_console) {
		vga_bootup_console = true;
		vc->x = boot_screen_info.orig_x;
		vc->y = boot_screen_info.orig_y;
	}
	if (!vga_is_gfx)
		vt_cells_move(vc->screen_buf, (const u16 *)vc->origin, min(vc->buf_size, vga_vram_size));
}

u8 vgacon_build_attr(struct vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic)
{
	u8 attr = color;
	if (vga_can_do_color) {
		if (italic)
			attr = (u8)((attr & 0xf0) | vc->it_color);
		else if (underline)
			attr = (u8)((attr & 0xf0) | vc->ul_color);
		else if (intensity == VT_INT_HALF)
			attr = (u8)((attr & 0xf0) | vc->half_color);
	}
	// Swaps the two 3-bit colours and leaves bits 7 and 3 in place: 0x07 becomes 0x70. Blink and
	// bold are toggled afterwards, so they are not swapped along with the colours.
	if (reverse)
		attr = (u8)((attr & 0x88) | ((attr & 0x70) >> 4) | ((attr & 0x07) << 4));
	if (blink)
		attr ^= 0x80;
	if (intensity == VT_INT_BOLD)
		attr ^= 0x08;
	if (!vga_can_do_color) {
		if (italic)
			attr = (u8)((attr & 0xf8) | 0x02);
		else if (underline)
			attr = (u8)((attr & 0xf8) | 0x01);
		else if (intensity == VT_INT_HALF)
			attr = (u8)((attr & 0xf0) | 0x08);
	}
	return attr;
}

void vgacon_invert_region(struct vc_record *, u16 *p, int count)
{
	for (int i = 0; i < count; i++) {
		u16 a = vt_cell_get(p + i);
		// On colour, 0x0741 becomes 0x7041 and a second call restores it. On monochrome,
		// foreground 1 means underline and is kept, so only the background bits flip.
		if (vga_can_do_color)
			a = (u16)((a & 0x88ff) | ((a & 0x7000) >> 4) | ((a & 0x0700) << 4));
		else
			a ^= ((a & 0x0700) == 0x0100) ? 0x7000 : 0x7700;
		vt_cell_put(p + i, a);
	}
}

int nomodeset_setup(char *)
{
	vgacon_text_mode_force = true;
	return 1;
}

int no_scroll_setup(char *)
{
	// Both flags are cleared, so the option holds whether vgacon_startup, which copies the user
	// flag into the other, runs before or after it.
	vga_hardscroll_enabled = false;
	vga_hardscroll_user_enable = false;
	return 1;
}

} // namespace

__setup("nomodeset", nomodeset_setup);
__setup("no-scroll", no_scroll_setup);

extern "C" {

bool vgacon_text_force(void) { return vgacon_text_mode_force; }
EXPORT_SYMBOL(vgacon_text_force);

// The table's address also identifies the driver: the font code compares each console's drv with
// it to find the consoles that share this adapter.
constinit const struct vt_driver_ops vga_con = {
	.owner = nullptr,
	.startup = vgacon_startup,
	.init = vgacon_init,
	.deinit = vgacon_deinit,
	.clear = vgacon_clear,
	.putc = vgacon_putc,
	.putcs = vgacon_putcs,
	.cursor = vgacon_cursor,
	.scroll = vgacon_scroll,
	.bmove = vgacon_bmove,
	.switch_to = vgacon_switch,
	.blank = vgacon_blank,
	.font_set = vgacon_font_set,
	.font_get = vgacon_font_get,
	.font_default = nullptr,
	.font_copy = nullptr,
	.resize = vgacon_resize,
	.set_palette = vgacon_set_palette,
	.scrolldelta = vgacon_scrolldelta,
	.set_origin = vgacon_set_origin,
	.save_screen = vgacon_save_screen,
	.build_attr = vgacon_build_attr,
	.invert_region = vgacon_invert_region,
	.screen_pos = nullptr,
	.getxy = nullptr,
};
EXPORT_SYMBOL(vga_con);
}
