// The escape-sequence machine over a table of sequences, then the cases a
// table cannot show: decoding, glyph fallbacks, responses, bad input.
#include <cstring>
#include "vt_fixture.h"

namespace {

struct seq_case {
	const char *name;
	const char *input;
	std::vector<std::string> rows; // expected buffer rows, from row 0; the rest blank
	unsigned x, y;                 // expected cursor
};

// A 10 x 4 screen.
const seq_case seq_cases[] = {
	{"plain text and CR LF", "ab\r\ncd", {"ab", "cd"}, 2, 1},
	{"LF keeps the column", "ab\ncd", {"ab", "  cd"}, 4, 1},
	{"cursor position", "\033[3;5Hx", {"", "", "    x"}, 5, 2},
	{"cursor position clamped", "\033[99;99Hx", {"", "", "", "         x"}, 9, 3},
	{"huge parameters clamp", "\033[4294967296;99999999999999Hx", {"", "", "", "         x"}, 9, 3},
	{"up past the top", "\033[2;2H\033[9Ax", {" x"}, 2, 0},
	{"down past the bottom", "\033[9Bx", {"", "", "", "x"}, 1, 3},
	{"left past column 0", "abc\033[9Dx", {"xbc"}, 1, 0},
	{"right past the last column", "\033[99Cx", {"         x"}, 9, 0},
	{"column and row absolute", "\033[3Gx\033[2dy", {"  x", "   y"}, 4, 1},
	{"next and previous line", "\033[2Ex\033[Fy", {"", "y", "x"}, 1, 1},
	{"erase to end of display", "abcdef\r\nghij\033[1;3H\033[J", {"ab"}, 2, 0},
	{"erase to cursor inclusive", "abcdef\r\ngh\033[2;1H\033[1J", {"", " h"}, 0, 1},
	{"erase whole display", "abc\r\ndef\033[2J", {}, 3, 1},
	{"erase of unknown kind", "abc\033[7J", {"abc"}, 3, 0},
	{"erase to end of line", "abcdef\033[1;3H\033[K", {"ab"}, 2, 0},
	{"erase line to cursor", "abcdef\033[1;3H\033[1K", {"   def"}, 2, 0},
	{"erase whole line", "abc\r\ndef\033[2K", {"abc"}, 3, 1},
	{"insert cells", "abcdef\033[1;2H\033[2@", {"a  bcdef"}, 1, 0},
	{"insert cells clipped", "abcdef\033[1;2H\033[999@", {"a"}, 1, 0},
	{"delete cells", "abcdef\033[1;2H\033[2P", {"adef"}, 1, 0},
	{"delete cells clipped", "abcdef\033[1;2H\033[999P", {"a"}, 1, 0},
	{"erase cells", "abcdef\033[1;2H\033[2X", {"a  def"}, 1, 0},
	{"insert line", "a\r\nb\r\nc\033[2;1H\033[L", {"a", "", "b", "c"}, 0, 1},
	{"delete line", "a\r\nb\r\nc\033[1;1H\033[M", {"b", "c"}, 0, 0},
	{"insert lines clipped", "a\r\nb\033[1;1H\033[99L", {"", "", "", "a"}, 0, 0},
	{"scroll region", "\033[2;3r\033[3;1Hx\ny\nz", {"", " y", "  z"}, 3, 2},
	{"region top below bottom ignored", "\033[3;2r\033[4;1Hx\n", {"", "", "x"}, 1, 3},
	{"region past the screen ignored", "\033[2;99r\033[4;1Hx\n", {"", "", "x"}, 1, 3},
	{"origin mode", "\033[2;3r\033[?6h\033[1;1Hx\033[9;1Hy", {"", "x", "y"}, 1, 2},
	{"reverse index scrolls at the top", "a\033Mb", {" b", "a"}, 2, 0},
	{"index and next line", "a\033Db\033Ec", {"a", " b", "c"}, 1, 2},
	{"wrap pending after the last column", "0123456789", {"0123456789"}, 9, 0},
	{"wrap on the next character", "0123456789A", {"0123456789", "A"}, 1, 1},
	{"auto-wrap off overwrites", "\033[?7l0123456789AB", {"012345678B"}, 9, 0},
	{"wrap at the bottom scrolls", "\033[4;1H0123456789AB", {"", "", "0123456789", "AB"}, 2, 3},
	{"tab stops", "\tx", {"        x"}, 9, 0},
	{"tab to the last column", "\t\tx", {"         x"}, 9, 0},
	{"tab stops cleared", "\033[3g\tx", {"         x"}, 9, 0},
	{"tab stop set", "\033[3g  \033H\r\tx", {"  x"}, 3, 0},
	{"backspace", "ab\bx\b\b\b\by", {"yx"}, 1, 0},
	{"insert mode", "abc\033[1;1H\033[4hX", {"Xabc"}, 1, 0},
	{"save and restore", "\033[2;3H\0337\033[4;1H\0338x", {"", "  x"}, 3, 1},
	{"save and restore by CSI", "\033[2;3H\033[s\033[4;1H\033[ux", {"", "  x"}, 3, 1},
	{"full reset", "abc\033[?7l\033cx", {"x"}, 1, 0},
	{"CAN ends a sequence", "\033[2\030J", {"J"}, 1, 0},
	{"SUB ends a sequence", "\033[2\032J", {"J"}, 1, 0},
	{"unknown final byte", "\033[5zab", {"ab"}, 2, 0},
	{"unknown escape", "\033yab", {"ab"}, 2, 0},
	{"control inside a sequence", "\033[2\rx", {}, 0, 0},
	{"too many parameters", "\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mX", {"1mX"}, 3, 0},
	{"function key byte dropped", "\033[[Aab", {"ab"}, 2, 0},
	{"private marker on an unknown command", "\033[?5Jab", {"ab"}, 2, 0},
	{"fill with E", "ab\033#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 2, 0},
	{"CSI byte 155 outside UTF-8", "\033%@\2332Jab", {"ab"}, 2, 0},
};

TEST(vt_output, sequence_table)
{
	for (const auto &c : seq_cases) {
		vt_console_fixture f(10, 4);
		std::string in = c.input;
		EXPECT_EQ(f.write(in), (int)in.size()) << c.name;
		for (unsigned y = 0; y < 4; y++)
			EXPECT_EQ(f.row(y), y < c.rows.size() ? c.rows[y] : "") << c.name << ": row " << y;
		EXPECT_EQ(f.vc.x, c.x) << c.name;
		EXPECT_EQ(f.vc.y, c.y) << c.name;
		EXPECT_EQ(f.vc.pos, f.vc.origin + f.vc.y * f.vc.row_bytes + f.vc.x * 2) << c.name;
		EXPECT_TRUE(f.display_matches()) << c.name;
	}
}

TEST(vt_output, split_sequence_and_region_rules)
{
	vt_console_fixture f(80, 25);
	f.write("hello");
	f.write("\033");
	EXPECT_EQ(f.row(0), "hello");
	f.write("[2J");
	EXPECT_EQ(f.row(0), "");

	f.write("\033[5;10r");
	EXPECT_EQ(f.vc.top, 4u);
	EXPECT_EQ(f.vc.bottom, 10u);
	EXPECT_EQ(f.vc.y, 0u);
	f.write("\033[10;5r");
	EXPECT_EQ(f.vc.top, 4u);
	EXPECT_EQ(f.vc.bottom, 10u);
	f.write("\033[?6h\033[5;10r");
	EXPECT_EQ(f.vc.y, 4u);

	vt_console_fixture g(80, 25);
	g.write(std::string(80, 'a'));
	EXPECT_EQ(g.vc.x, 79u);
	EXPECT_TRUE(g.vc.need_wrap);
	g.write("b");
	EXPECT_EQ(g.vc.x, 1u);
	EXPECT_EQ(g.vc.y, 1u);
	EXPECT_EQ(g.glyph(0, 1), 'b');
}

TEST(vt_output, tab_stops_end_at_column_255)
{
	// The record holds stops for 256 columns; a wider screen has none beyond,
	// and setting one there touches nothing else in the record.
	vt_console_fixture f(300, 2);
	u8 palette[48];
	std::memcpy(palette, f.vc.palette, sizeof(palette));
	f.write("\033[1;261H\033H\033[1;250H\t\033[6n");
	EXPECT_EQ(f.responses(), "\033[1;300R");
	EXPECT_EQ(std::memcmp(palette, f.vc.palette, sizeof(palette)), 0);
	f.write("\033[1;261H\033[g");
	EXPECT_EQ(std::memcmp(palette, f.vc.palette, sizeof(palette)), 0);
}

TEST(vt_output, runs_reach_the_driver_in_one_call)
{
	vt_console_fixture f(20, 4);
	f.disp.putcs_calls = 0;
	f.disp.run_lengths.clear();
	f.write("hello");
	EXPECT_EQ(f.disp.run_lengths, std::vector<int>{5});
	f.write("ab\033[Hcd");
	EXPECT_EQ(f.disp.run_lengths, (std::vector<int>{5, 2, 2}));
	EXPECT_TRUE(f.display_matches());

	// A console not shown gets its cells but no driver calls.
	vt_console_fixture hidden(20, 4, 1, false);
	hidden.disp.putcs_calls = hidden.disp.clear_calls = 0;
	hidden.write("xy\033[2J\033[Hz");
	EXPECT_EQ(hidden.row(0), "z");
	EXPECT_EQ(hidden.disp.putcs_calls + hidden.disp.clear_calls + hidden.disp.scroll_calls, 0);
}

// The glyph the default map gives a code point, as the machine should use it.
int glyph_of(vt_console_fixture &f, u32 cp) { return unimap_lookup(&f.vc, cp); }

TEST(vt_output, utf8_decoding)
{
	vt_console_fixture f(20, 4);
	ASSERT_TRUE(f.vc.utf);
	int e_acute = glyph_of(f, 0xe9);
	ASSERT_GE(e_acute, 0);
	f.write("\xc3\xa9");
	EXPECT_EQ(f.glyph(0, 0), e_acute);
	EXPECT_EQ(f.vc.x, 1u);

	// The replacement character: the font's glyph, or an inverted '?'.
	int repl = glyph_of(f, 0xfffd);
	u8 plain = f.vc.attr;
	u8 inverted = (u8)((plain & 0x88) | ((plain & 0x70) >> 4) | ((plain & 0x07) << 4));
	auto expect_replacement = [&](unsigned x, const char *what) {
		if (repl >= 0) {
			EXPECT_EQ(f.glyph(x, 1), repl) << what;
		} else {
			EXPECT_EQ(f.glyph(x, 1), glyph_of(f, '?') >= 0 ? glyph_of(f, '?') : '?') << what;
			EXPECT_EQ(f.attr(x, 1), inverted) << what;
		}
	};
	struct bad_case {
		const char *what;
		std::string bytes;
		unsigned cells; // cells drawn, the replacement first
	};
	const bad_case bad[] = {
		{"interrupted sequence, byte rescanned", "\xc3" "A", 2},
		{"overlong NUL", "\xc0\x80", 1},
		{"overlong 3-byte", "\xe0\x80\xaf", 1},
		{"surrogate", "\xed\xa0\x80", 1},
		{"U+FFFE", "\xef\xbf\xbe", 1},
		{"lone continuation", "\x80", 1},
		{"byte 0xfe", "\xfe", 1},
		{"byte 0xff", "\xff", 1},
	};
	for (const auto &b : bad) {
		f.write("\033[2;1H\033[2K");
		f.write(b.bytes);
		expect_replacement(0, b.what);
		EXPECT_EQ(f.vc.x, b.cells) << b.what;
	}
	EXPECT_EQ(f.glyph(1, 1), ' ');
	f.write("\033[2;1H\xc3" "A");
	EXPECT_EQ(f.glyph(1, 1), 'A');

	// A sequence split over two writes.
	f.write("\033[3;1H\xc3");
	f.write("\xa9");
	EXPECT_EQ(f.glyph(0, 2), e_acute);
	EXPECT_EQ(f.vc.x, 1u);
	EXPECT_TRUE(f.display_matches());
}

TEST(vt_output, double_width_takes_two_cells)
{
	vt_console_fixture f(10, 4);
	f.write("\xe4\xb8\x80x"); // U+4E00
	EXPECT_EQ(f.vc.x, 3u);
	EXPECT_EQ(f.glyph(1, 0), ' ');
	EXPECT_EQ(f.glyph(2, 0), 'x');
	// At the last column the second half wraps to the next line.
	f.write("\033[1;10H\xe4\xb8\x80");
	EXPECT_EQ(f.vc.y, 1u);
	EXPECT_EQ(f.glyph(0, 1), ' ');
	// Outside UTF-8 the bytes are three 8-bit characters.
	vt_console_fixture g(10, 4);
	g.write("\033%@\xe4\xb8\x80");
	EXPECT_EQ(g.vc.x, 3u);
}

TEST(vt_output, character_sets_and_display_control)
{
	vt_console_fixture f(20, 4);
	// IBM PC map with display control: byte 1 draws the glyph of U+263A, BEL a glyph.
	f.write("\033[11m\001\007");
	EXPECT_EQ(f.glyph(0, 0), glyph_of(f, 0x263a));
	EXPECT_EQ(f.vc.x, 2u);
	f.write("\033[10m\001\007");
	EXPECT_EQ(f.vc.x, 2u);
	EXPECT_EQ(f.row(1), "");

	// G0 as the graphics set: 'q' is a horizontal line.
	f.write("\033%@\033(0q\033(Bq");
	EXPECT_EQ(f.glyph(2, 0), glyph_of(f, 0x2500));
	EXPECT_EQ(f.glyph(3, 0), 'q');
	// SO selects G1 (graphics after reset) with display control, SI goes back.
	f.write("\016q\017q");
	EXPECT_EQ(f.glyph(4, 0), glyph_of(f, 0x2500));
	EXPECT_EQ(f.glyph(5, 0), 'q');
	EXPECT_FALSE(f.vc.disp_ctrl);
	// Latin-1 byte through the 8-bit path.
	f.write("\xe9");
	EXPECT_EQ(f.glyph(6, 0), glyph_of(f, 0xe9));
	EXPECT_TRUE(f.display_matches());
}

struct sgr_case {
	const char *seq;
	u8 attr;
};

TEST(vt_output, renditions_and_colours)
{
	const sgr_case cases[] = {
		{"\033[31m", 0x04},     {"\033[0m", 0x07},      {"\033[1m", 0x0f},      {"\033[2m", 0x08},
		{"\033[4m", 0x03},      {"\033[3m", 0x02},      {"\033[5m", 0x87},      {"\033[7m", 0x70},
		{"\033[44;33m", 0x16},  {"\033[31;1;7m", 0x48}, {"\033[44;49m", 0x07},  {"\033[31;39m", 0x07},
		{"\033[1;22m", 0x07},   {"\033[7;27m", 0x07},   {"\033[4;24m", 0x07},   {"\033[99m", 0x07},
	};
	for (const auto &c : cases) {
		vt_console_fixture f(10, 2);
		f.write(std::string(c.seq) + "x");
		EXPECT_EQ(f.attr(0, 0), c.attr) << c.seq + 1;
	}
	vt_console_fixture f(10, 2);
	f.write("\033[31m\033[0m");
	EXPECT_EQ(f.vc.color, 7);
	// The erase cell keeps the background, never the underline or bold.
	f.write("\033[44;1;4m\033[2J");
	EXPECT_EQ(f.cell(5, 1), 0x1720);
	// With a high-font mask the cell bit carries glyph bit 8, not brightness;
	// with the mask 0x100 the attribute moves up one bit.
	vt_console_fixture h(10, 2);
	h.vc.hi_font_mask = 0x0800;
	h.write("\033[1mA");
	EXPECT_EQ(h.cell(0, 0), 0x0741);
	h.vc.hi_font_mask = 0x0100;
	h.write("\033[0;31mB");
	EXPECT_EQ(h.attr(1, 0), 0x08);
	EXPECT_EQ(h.glyph(1, 0), 'B');
	// Reverse screen inverts the buffer and the erase cell.
	vt_console_fixture g(10, 2);
	g.write("ab\033[?5h");
	EXPECT_EQ(g.attr(0, 0), 0x70);
	EXPECT_EQ(g.vc.erase_cell >> 8, 0x70);
	g.write("\033[?5l");
	EXPECT_EQ(g.attr(0, 0), 0x07);
	EXPECT_TRUE(g.display_matches());
}

TEST(vt_output, reports_answered_into_the_input)
{
	vt_console_fixture f(80, 25);
	f.write("\033[4;11H\033[6n");
	EXPECT_EQ(f.responses(), "\033[4;11R");
	f.write("\033[5n\033Z\033[c\033[0c\033[1c");
	EXPECT_EQ(f.responses(), "\033[0n\033[?6c\033[?6c\033[?6c");
	// In origin mode the report counts from the region's top, as CUP does.
	f.write("\033[3;10r\033[?6h\033[2;5H\033[6n");
	EXPECT_EQ(f.vc.y, 3u);
	EXPECT_EQ(f.responses(), "\033[2;5R");
	f.write("\033[?6n\033[7n");
	EXPECT_EQ(f.responses(), "");
	vt_mouse_report(f.tty, 0, 4, 2);
	EXPECT_EQ(f.responses(), "\033[M %#");
}

TEST(vt_output, modes_and_settings)
{
	vt_console_fixture f(10, 4);
	f.write("\033[?1000h");
	EXPECT_EQ(f.vc.report_mouse, 2u);
	f.write("\033[?9h");
	EXPECT_EQ(f.vc.report_mouse, 1u);
	f.write("\033[?9l\033[?25l\033[?3h");
	EXPECT_EQ(f.vc.report_mouse, 0u);
	EXPECT_FALSE(f.vc.cursor_visible);
	EXPECT_TRUE(f.vc.col132);
	f.write("\033[?17;0;64c");
	EXPECT_EQ(f.vc.cursor_type, 17u | 64u << 16);
	f.write("\033[?0c");
	EXPECT_EQ(f.vc.cursor_type, VT_CUR_DEFAULT);
	f.write("\033[?3;4m");
	EXPECT_EQ(f.vc.complement_mask, 0x0304);
	f.write("\033[?0m");
	EXPECT_EQ(f.vc.complement_mask, f.vc.saved_complement_mask);

	f.write("\033[10;440]\033[11;300]");
	EXPECT_EQ(f.vc.bell_pitch, 440u);
	EXPECT_EQ(f.vc.bell_duration, msecs_to_jiffies(300));
	f.write("\033[11;2500]");
	EXPECT_EQ(f.vc.bell_duration, 0u);
	f.write("\033[10]\033[11]");
	EXPECT_EQ(f.vc.bell_pitch, 750u);
	EXPECT_EQ(f.vc.bell_duration, (u32)HZ / 8);
	int saved_blank = consoleblank;
	f.write("\033[9;99999]");
	EXPECT_EQ(consoleblank, 3600);
	f.write("\033[9;5]");
	EXPECT_EQ(consoleblank, 300);
	f.write("\033[14;90]");
	EXPECT_EQ(vt_powerdown_interval, 60 * 60 * HZ);
	consoleblank = saved_blank;
	vt_powerdown_interval = 0;
	f.write("\033[1;1]\033[4m");
	EXPECT_EQ(f.vc.ul_color, color_table[1]);
	f.write("\033[1;16]");
	EXPECT_EQ(f.vc.ul_color, color_table[1]);

	// Palette: ESC ] P n rr gg bb loads entry n; ESC ] R restores.
	int loads = f.disp.palette_loads;
	f.write("\033]P1abcdef");
	EXPECT_EQ(f.vc.palette[3], 0xab);
	EXPECT_EQ(f.vc.palette[4], 0xcd);
	EXPECT_EQ(f.vc.palette[5], 0xef);
	EXPECT_EQ(f.disp.palette_loads, loads + 1);
	f.write("\033]R");
	EXPECT_EQ(f.vc.palette[3], default_red[1]);
	f.write("\033]P1ab\033]Pzx");
	EXPECT_EQ(f.vc.palette[3], default_red[1]);
	EXPECT_EQ(f.row(0), "x");
}

TEST(vt_output, write_refusals)
{
	vt_console_fixture f(10, 4);
	// A stopped terminal takes nothing.
	f.tty->stopped = 1;
	EXPECT_EQ(f.write("abc"), 0);
	f.tty->stopped = 0;
	EXPECT_EQ(f.row(0), "");

	struct tty *bare = (struct tty *)std::calloc(1, sizeof(struct tty));
	fake_printk_clear();
	EXPECT_EQ(vt_do_write(bare, (const unsigned char *)"x", 1), 0);
	EXPECT_NE(std::string(fake_printk_log).find("vt: argh, driver_data is NULL !"), std::string::npos);
	std::free(bare);

	// A notifier vetoes characters; one that stops the terminal ends the
	// write, and a byte still to be decoded again is not counted as taken.
	struct veto {
		static int call(struct notifier *, unsigned long event, void *data)
		{
			auto *p = (struct vt_notify_param *)data;
			if (event != VTN_PREWRITE)
				return NOTIFY_DONE;
			if (p->c == 'v')
				return NOTIFY_STOP;
			if (p->c == 0xfffd)
				p->vc->tty->stopped = 1;
			return NOTIFY_DONE;
		}
	};
	struct notifier nb = {veto::call, nullptr, 0};
	register_vt_notifier(&nb);
	EXPECT_EQ(f.write("avb"), 3);
	EXPECT_EQ(f.row(0), "ab");
	EXPECT_EQ(f.write("\xc3" "AB"), 1);
	EXPECT_EQ(f.vc.x, 3u);
	unregister_vt_notifier(&nb);
	f.tty->stopped = 0;
	EXPECT_EQ(f.write("AB"), 2);
	EXPECT_EQ(f.row(0).substr(3), "AB");

	// A record whose slot is empty.
	std::string before = f.row(0);
	vc_cons[0].d = nullptr;
	EXPECT_EQ(vt_do_write(f.tty, (const unsigned char *)"x", 1), 0);
	vc_cons[0].d = &f.vc;
	EXPECT_EQ(f.row(0), before);
}

TEST(vt_output, scroll_primitives_refuse_bad_regions)
{
	vt_console_fixture f(4, 4);
	f.write("a\r\nb\r\nc\r\nd");
	vt_scroll_up(&f.vc, 0, 5, 1);
	vt_scroll_up(&f.vc, 3, 3, 1);
	vt_scroll_down(&f.vc, 3, 1, 1);
	vt_scroll_up(&f.vc, 0, 4, 0);
	EXPECT_EQ(f.row(0) + f.row(1) + f.row(2) + f.row(3), "abcd");
	// A count beyond the region is cut to its height less one.
	vt_scroll_up(&f.vc, 0, 4, 100);
	EXPECT_EQ(f.row(0), "d");
	EXPECT_EQ(f.row(1), "");
	EXPECT_TRUE(f.display_matches());
}

} // namespace
