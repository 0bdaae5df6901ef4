// The VGA text console over flat stand-ins of the ISA port and memory
// windows: adapter detection and its fall-backs, hardware scrolling with
// roll-over and scroll-back, fonts, resize rules, attributes and blanking.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/vgacon.h>
#include <orvane/vt_display.h>
#include <asm/pci-bridge.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/startup.h>
#include <cstring>

namespace {

// Runs the boot option's handler as the command-line pass would.
int run_boot_option(char *word)
{
	// The handler is given a pointer to the word's terminating null, so the option runs as if it
	// had been typed with no value. The first entry with an equal name decides the result, and -1
	// means that no name matched.
	for (unsigned i = 0; i < boot_option_count(); i++) {
		const struct boot_option *o = boot_option_at(i);
		if (!strcmp(o->name, word))
			return o->setup_func(word + strlen(word));
	}
	return -1;
}

// Offsets into these vectors are port numbers and physical addresses: 64 K entries span the 16-bit
// port range, and 1 MB reaches past the font plane at 0xa0000 and the text windows at 0xb0000 and
// 0xb8000.
std::vector<u8> ports(0x10000), isa_mem(0x100000);

// A visible record on video memory, as the console layer leaves it.
struct VgaRecord {
	struct vc_record vc {};
	// The record points into itself: display_fg leads to fg and fg to vc, which makes this the
	// visible console. A copied VgaRecord would still point at the one it was copied from.
	struct vc_record *fg = &vc;
	std::vector<u16> buf;
	VgaRecord(unsigned cols = 80, unsigned rows = 25)
	{
		vc.drv = &vga_con;
		vc.cols = cols;
		vc.rows = rows;
		// A cell is two bytes, character low and attribute high, so 80 columns give 160 bytes a
		// row and 25 rows give 4000 bytes a screen.
		vc.row_bytes = cols * 2;
		vc.buf_size = rows * cols * 2;
		buf.assign(rows * cols, 0);
		vc.screen_buf = buf.data();
		vc.display_fg = &fg;
		vc.unimap_loc = &vc.unimap;
		vc.erase_cell = 0x0720;
		vc.color = 0x07;
		vc.it_color = 2;
		vc.ul_color = 3;
		vc.half_color = 8;
		vc.cursor_type = VT_CUR_DEFAULT;
		vc.font.height = 16;
		vc.scan_lines = rows * 16;
		// This reads vga_vram_base, so a test must run startup() before it builds a record.
		vc.origin = vc.vis_origin = vga_vram_base;
		vc.scr_end = vc.origin + vc.buf_size;
		vc.pos = vc.origin;
	}
};

const struct screen_info board_screen = {0, 25, 0, 80, 0, 25, 1, 16};

class VgaCon : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::fill(ports.begin(), ports.end(), 0);
		std::fill(isa_mem.begin(), isa_mem.end(), 0);
		isa_io_base = (unsigned long)ports.data();
		vgacon_remap_base = (unsigned long)isa_mem.data();
		// Tests edit boot_screen_info to imitate other adapters, so the description is copied
		// afresh from the constant for each test.
		boot_screen_info = board_screen;
		default_console_driver = &vga_con;
		vga_is_gfx = 0;
	}
	void TearDown() override
	{
		isa_io_base = 0;
		vgacon_remap_base = 0;
		default_console_driver = &dummy_con;
	}
	u16 mem_cell(unsigned long addr) { return vt_cell_get((const u16 *)addr); }
};

TEST_F(VgaCon, StartupFindsTheBoardsColourVga)
{
	// Two distinct values are planted where the probe is going to write, so cells left altered
	// would show up in the last two checks.
	u16 *text = (u16 *)(isa_mem.data() + 0xb8000);
	vt_cell_put(text, 0x1234);
	vt_cell_put(text + 1, 0x5678);
	EXPECT_STREQ(vga_con.startup(), "VGA+");
	EXPECT_EQ(vga_video_type, VIDEO_TYPE_VGAC);
	EXPECT_EQ(vga_vram_base, (unsigned long)text);
	EXPECT_EQ(vga_vram_size, 0x8000u);
	EXPECT_EQ(vga_video_port_reg, 0x3d4);
	EXPECT_EQ(default_console_driver, &vga_con);
	// The probe put the two cells back.
	EXPECT_EQ(vt_cell_get(text), 0x1234);
	EXPECT_EQ(vt_cell_get(text + 1), 0x5678);
}

TEST_F(VgaCon, StartupDetectsTheOlderAdapters)
{
	// Mode 7 leads to the monochrome window at 0xb0000 and mode 3 to the colour one at 0xb8000. An
	// ega_bx of 0x10 gives the 8 KB adapters, 0x00 the 32 KB ones.
	struct Case {
		u8 mode, ega_bx, is_vga;
		const char *desc;
		int type;
		unsigned long phys;
		unsigned size;
	} cases[] = {
		{7, 0x10, 0, "*MDA", VIDEO_TYPE_MDA, 0xb0000, 0x2000},
		{7, 0x00, 0, "EGA+", VIDEO_TYPE_EGAM, 0xb0000, 0x8000},
		{3, 0x10, 0, "*CGA", VIDEO_TYPE_CGA, 0xb8000, 0x2000},
		{3, 0x00, 0, "EGA", VIDEO_TYPE_EGAC, 0xb8000, 0x8000},
	};
	for (const Case &c : cases) {
		boot_screen_info.orig_video_mode = c.mode;
		boot_screen_info.orig_video_ega_bx = c.ega_bx;
		boot_screen_info.orig_video_is_vga = c.is_vga;
		EXPECT_STREQ(vga_con.startup(), c.desc);
		EXPECT_EQ(vga_video_type, c.type) << c.desc;
		EXPECT_EQ(vga_vram_base, (unsigned long)isa_mem.data() + c.phys) << c.desc;
		EXPECT_EQ(vga_vram_size, c.size) << c.desc;
	}
}

TEST_F(VgaCon, StartupFallsBackToTheDummyConsole)
{
	struct Case {
		const char *why;
		void (*setup)();
	} cases[] = {
		{"no description", [] { boot_screen_info = {}; }},
		{"linear frame buffer", [] { boot_screen_info.orig_video_is_vga = VIDEO_TYPE_VLFB; }},
		{"16-colour graphics mode", [] { boot_screen_info.orig_video_mode = 0x12; }},
		{"no port window", [] { isa_io_base = 0; }},
		{"no memory window", [] { vgacon_remap_base = 0; }},
	};
	for (const Case &c : cases) {
		// Each case spoils one global, and the case before left dummy_con as the default driver.
		// Without a fresh start the faults would add up and the driver check would pass by itself.
		SetUp();
		c.setup();
		EXPECT_STREQ(vga_con.startup(), "dummy device") << c.why;
		EXPECT_EQ(default_console_driver, &dummy_con) << c.why;
	}
}

TEST_F(VgaCon, HardwareScrollMovesTheOrigin)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	struct vc_record &vc = r.vc;
	// Only whole-screen scrolls of fewer than half the rows.
	EXPECT_EQ(vga_con.scroll(&vc, 1, 25, VT_SCROLL_UP, 1), 0);
	EXPECT_EQ(vga_con.scroll(&vc, 0, 24, VT_SCROLL_UP, 1), 0);
	// Half is counted in whole rows, 25 / 2 = 12, so 12 lines are already refused.
	EXPECT_EQ(vga_con.scroll(&vc, 0, 25, VT_SCROLL_UP, 12), 0);
	EXPECT_EQ(vc.origin, vga_vram_base);

	vc.pos = vc.origin + 3 * 160;
	EXPECT_EQ(vga_con.scroll(&vc, 0, 25, VT_SCROLL_UP, 2), 1);
	EXPECT_EQ(vc.origin, vga_vram_base + 320);
	EXPECT_EQ(vc.vis_origin, vc.origin);
	EXPECT_EQ(vc.scr_end, vc.origin + vc.buf_size);
	// The cursor address moved by the same 320 bytes as the origin, so it stays on row 3 of the
	// screen.
	EXPECT_EQ(vc.pos, vc.origin + 3 * 160);
	EXPECT_EQ(mem_cell(vc.scr_end - 2), 0x0720); // new bottom rows erased

	EXPECT_EQ(vga_con.scroll(&vc, 0, 25, VT_SCROLL_DOWN, 2), 1);
	EXPECT_EQ(vc.origin, vga_vram_base);
	// The window was zeroed in SetUp, so 0x0720 here comes from erasing the rows that scrolling
	// down uncovered.
	EXPECT_EQ(mem_cell(vc.origin), 0x0720);
}

TEST_F(VgaCon, ScrollPastTheMemoryEndRollsOverAndScrollBackReachesIt)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	struct vc_record &vc = r.vc;
	// The screen ends one row short of the memory end.
	vc.origin = vc.vis_origin = vga_vram_end - vc.buf_size - 160;
	vc.scr_end = vc.origin + vc.buf_size;
	// With 32768 bytes of video memory this origin is at offset 32768 - 4000 - 160 = 28608. Two
	// rows need 320 bytes and only 160 are left, so the screen has to move to the base.
	unsigned long oldo = vc.origin;
	vt_cell_put((u16 *)(oldo + 2 * 160), 0x0f42); // row 2, to become row 0
	ASSERT_EQ(vga_con.scroll(&vc, 0, 25, VT_SCROLL_UP, 2), 1);
	EXPECT_EQ(vc.origin, vga_vram_base);
	EXPECT_EQ(vga_rolled_over, oldo - vga_vram_base);
	EXPECT_EQ(mem_cell(vga_vram_base), 0x0f42);

	// Five rows back lands in the rolled-over part before the old end.
	EXPECT_EQ(vga_con.scrolldelta(&vc, -5), 1);
	// Going back from the base, the first row is the one at the old origin, offset 28608. Five
	// rows back is therefore 28608 - 4 * 160 = 27968, and the 4000 bytes seen from there end at
	// 31968, inside the window.
	EXPECT_EQ(vc.vis_origin, vga_vram_base + vga_rolled_over - 4 * 160);
	EXPECT_GE(vc.vis_origin, vga_vram_base);
	EXPECT_LT(vc.vis_origin + vc.buf_size, vga_vram_end + 1);
	// The cursor brings the view home.
	vga_con.cursor(&vc, VT_CUR_DRAW);
	EXPECT_EQ(vc.vis_origin, vc.origin);
}

TEST_F(VgaCon, FiveHundredTwelveGlyphFontsSetTheHighFontMaskOnEveryVgaConsole)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord a, b;
	// The font change reaches other consoles through vc_cons, so both records are entered there; b
	// never gets a font call of its own.
	vc_cons[3].d = &a.vc;
	vc_cons[4].d = &b.vc;
	// A glyph takes 32 bytes whatever its height, so 256 glyphs fill 8192 bytes and 512 fill both
	// halves.
	std::vector<u8> font(2 * 8192);
	for (size_t i = 0; i < font.size(); i++)
		font[i] = (u8)(i * 7 + 1);
	struct console_font f = {8, 16, 512, font.data()};
	EXPECT_EQ(vga_con.font_set(&a.vc, &f, 1), 0);
	EXPECT_TRUE(vga_512_chars);
	EXPECT_EQ(a.vc.hi_font_mask, 0x0800);
	EXPECT_EQ(b.vc.hi_font_mask, 0x0800);
	// Plane 2 at 0xa0000: the second half 16 KB in.
	EXPECT_EQ(memcmp(isa_mem.data() + 0xa0000, font.data(), 8192), 0);
	EXPECT_EQ(memcmp(isa_mem.data() + 0xa0000 + 16384, font.data() + 8192, 8192), 0);

	std::vector<u8> back(2 * 8192);
	struct console_font g = {0, 0, 0, back.data()};
	EXPECT_EQ(vga_con.font_get(&a.vc, &g), 0);
	EXPECT_EQ(g.charcount, 512u);
	EXPECT_EQ(g.width, 8u);
	EXPECT_EQ(back, font);

	f.charcount = 256;
	EXPECT_EQ(vga_con.font_set(&a.vc, &f, 1), 0);
	EXPECT_EQ(b.vc.hi_font_mask, 0);

	// Each entry breaks one condition only: the width, the glyph count or the data pointer.
	struct Bad {
		u32 width, charcount;
		u8 *data;
	} bad[] = {{9, 256, font.data()}, {8, 300, font.data()}, {8, 256, nullptr}};
	for (const Bad &x : bad) {
		struct console_font h = {x.width, 16, x.charcount, x.data};
		EXPECT_EQ(vga_con.font_set(&a.vc, &h, 1), -EINVAL) << x.width << " " << x.charcount;
	}
	// A height the glyph cells cannot hold, or taller than the screen's
	// scan lines: refused before the font reaches plane 2, which keeps
	// the last font and its 512-glyph setting.
	std::vector<u8> other(2 * 8192, 0x5a);
	std::vector<u8> plane(isa_mem.begin() + 0xa0000, isa_mem.begin() + 0xa0000 + 32768);
	// A height of 33 exceeds the 32-byte glyph cell although 400 scan lines would hold it; a
	// height of 16 fits the cell but not 15 scan lines. Both ask for 512 glyphs, so a font let
	// through would also flip the current 256-glyph setting.
	struct Tall {
		u32 height, scan_lines;
	} tall[] = {{33, 400}, {16, 15}};
	for (const Tall &t : tall) {
		a.vc.scan_lines = t.scan_lines;
		struct console_font h = {8, t.height, 512, other.data()};
		EXPECT_EQ(vga_con.font_set(&a.vc, &h, 0), -EINVAL) << t.height << " " << t.scan_lines;
		EXPECT_TRUE(std::equal(plane.begin(), plane.end(), isa_mem.begin() + 0xa0000)) << t.height;
		EXPECT_FALSE(vga_512_chars) << t.height;
		EXPECT_EQ(b.vc.hi_font_mask, 0) << t.height;
	}
	// The records live on this test's stack, so the table must let go of them before they
	// disappear.
	vc_cons[3].d = vc_cons[4].d = nullptr;
}

TEST_F(VgaCon, ResizeRules)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	// 26 rows of 16 lines need 416 scan lines where the boot screen has 25 * 16 = 400. 200x100
	// needs 40000 bytes against 32768, a limit that a user request does not lift.
	struct Case {
		unsigned w, h, user;
		int result;
	} cases[] = {
		{81, 25, 0, -EINVAL}, // odd width
		{81, 25, 1, 0},       // the same from a user request: accepted, nothing done
		{82, 25, 0, -EINVAL}, // wider than the boot screen
		{80, 26, 0, -EINVAL}, // more rows than the scan lines give
		{200, 100, 1, -EINVAL}, // more cells than video memory holds, even for a user
		{40, 25, 0, 0},
		{80, 25, 0, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(vga_con.resize(&r.vc, c.w, c.h, c.user), c.result) << c.w << "x" << c.h << " " << c.user;
}

TEST_F(VgaCon, AttributesAndInversion)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	// Underline, italic and half intensity replace the foreground with the record's ul_color 3,
	// it_color 2 and half_color 8. Intensity 2 sets bit 3 (0x17 to 0x1f), blink sets bit 7 (0x97),
	// and reverse exchanges the two colours (0x71).
	struct Case {
		u8 color, intensity, blink, underline, reverse, italic, want;
	} colour[] = {
		{0x17, 1, 0, 0, 0, 0, 0x17}, {0x17, 2, 0, 0, 0, 0, 0x1f}, {0x17, 1, 1, 0, 0, 0, 0x97},
		{0x17, 1, 0, 0, 1, 0, 0x71}, {0x17, 1, 0, 1, 0, 0, 0x13}, {0x17, 1, 0, 0, 0, 1, 0x12},
		{0x17, 0, 0, 0, 0, 0, 0x18},
	};
	for (const Case &c : colour)
		EXPECT_EQ(vga_con.build_attr(&r.vc, c.color, c.intensity, c.blink, c.underline, c.reverse, c.italic),
			  c.want)
			<< std::hex << (int)c.want;
	// Cells are little-endian in memory whatever the host. Inverting touches the attribute byte
	// alone: 0x1741 becomes 0x7141 and the character 0x41 stays.
	u16 cells[2] = {cpu_to_le16(0x1741), cpu_to_le16(0x9f42)};
	vga_con.invert_region(&r.vc, cells, 2);
	EXPECT_EQ(le16_to_cpu(cells[0]), 0x7141);
	EXPECT_EQ(le16_to_cpu(cells[1]), 0xf942);

	// Monochrome: underline and italic through the low bits.
	boot_screen_info.orig_video_mode = 7;
	ASSERT_STREQ(vga_con.startup(), "EGA+");
	// The record's ul_color of 3 plays no part here: the low three bits become 1 for underline and
	// 2 for italic.
	EXPECT_EQ(vga_con.build_attr(&r.vc, 0x07, 1, 0, 1, 0, 0), 0x01);
	EXPECT_EQ(vga_con.build_attr(&r.vc, 0x07, 1, 0, 0, 0, 1), 0x02);
	EXPECT_EQ(vga_con.build_attr(&r.vc, 0x07, 0, 0, 0, 0, 0), 0x08);
	// An underlined cell keeps its low bits when inverted, 0x01 to 0x71, so the underline
	// survives; a plain 0x07 turns into 0x70.
	u16 mono[2] = {cpu_to_le16(0x0141), cpu_to_le16(0x0741)};
	vga_con.invert_region(&r.vc, mono, 2);
	EXPECT_EQ(le16_to_cpu(mono[0]), 0x7141);
	EXPECT_EQ(le16_to_cpu(mono[1]), 0x7041);
}

TEST_F(VgaCon, BlankingByPaletteAndForGraphics)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	struct vc_record &vc = r.vc;
	EXPECT_EQ(vga_con.blank(&vc, 1, 0), 0); // palette blanked
	// While the palette is blanked a new one is refused, as loading it would light the screen
	// again.
	EXPECT_EQ(vga_con.set_palette(&vc, color_table), -EINVAL);
	EXPECT_EQ(vga_con.blank(&vc, 0, 0), 0); // palette back, no redraw
	EXPECT_EQ(vga_con.set_palette(&vc, color_table), 0);

	vt_cell_put((u16 *)vga_vram_base, 0x0741);
	EXPECT_EQ(vga_con.blank(&vc, -1, 1), 1);
	EXPECT_EQ(vga_is_gfx, 1);
	// Going to graphics leaves spaces with attribute 0, not the record's erase cell 0x0720.
	EXPECT_EQ(mem_cell(vga_vram_base), 0x0020);
	EXPECT_EQ(vga_con.set_origin(&vc), 0); // graphics: the screen stays put
	EXPECT_EQ(vga_con.blank(&vc, 0, 1), 1);
	EXPECT_EQ(vga_is_gfx, 0);

	// Power-saving levels return 0 and come back on unblank.
	EXPECT_EQ(vga_con.blank(&vc, 4, 0), 0);
	// Unlike the return from palette blanking above, this one answers 1, which asks the caller to
	// redraw.
	EXPECT_EQ(vga_con.blank(&vc, 0, 0), 1);
}

TEST_F(VgaCon, SwitchAndSaveCopyBetweenBufferAndVideoMemory)
{
	ASSERT_STREQ(vga_con.startup(), "VGA+");
	VgaRecord r;
	struct vc_record &vc = r.vc;
	vt_cell_put(vc.screen_buf + 10, 0x1e43);
	EXPECT_EQ(vga_con.switch_to(&vc), 0);
	// Cell 10 of the buffer lies 20 bytes into video memory, since cells are two bytes wide.
	EXPECT_EQ(mem_cell(vga_vram_base + 20), 0x1e43);
	vt_cell_put((u16 *)vga_vram_base + 11, 0x2f44);
	vga_con.save_screen(&vc);
	EXPECT_EQ(vt_cell_get(vc.screen_buf + 11), 0x2f44);
}

TEST(VideoOptions, NoScrollAndNomodeset)
{
	// This check must precede the option. Nothing here sets the flags back afterwards, so keep
	// this test behind those that scroll by hardware.
	EXPECT_FALSE(vgacon_text_force());
	char nomodeset[] = "nomodeset", noscroll[] = "no-scroll";
	ASSERT_EQ(run_boot_option(nomodeset), 1);
	EXPECT_TRUE(vgacon_text_force());
	ASSERT_EQ(run_boot_option(noscroll), 1);
	EXPECT_FALSE(vga_hardscroll_enabled);
	EXPECT_FALSE(vga_hardscroll_user_enable);
}

} // namespace
