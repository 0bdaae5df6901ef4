// drivers/video/console/dummycon.cpp: a console driver that displays
// nothing, so the virtual consoles live on boards without a text display.
#include <orvane/vgacon.h>

namespace {

// Implements the console operations as stubs, so a virtual console can be created, switched and
// written to with no display hardware behind it. Start-up only returns a name, init gives the
// console a fixed size of 80 by 25, and the drawing and font operations do nothing or return 0. No
// state is kept between calls, and the functions are reached through the dummy_con table.
constexpr unsigned DUMMY_COLS = 80;
constexpr unsigned DUMMY_ROWS = 25;

const char *dummycon_startup(void) { return "dummy device"; }

void dummycon_init(struct vc_record *vc, int first)
{
	vc->can_do_color = 1;
	// A first call only stores the size in the record; a later one goes through vc_resize, and its
	// result is dropped.
	if (first) {
		vc->cols = DUMMY_COLS;
		vc->rows = DUMMY_ROWS;
	} else {
		(void)vc_resize(vc, DUMMY_COLS, DUMMY_ROWS);
	}
}

void dummycon_deinit(struct vc_record *) {}
void dummycon_clear(struct vc_record *, int, int, int, int) {}
void dummycon_putc(struct vc_record *, int, int, int) {}
void dummycon_putcs(struct vc_record *, const u16 *, int, int, int) {}
void dummycon_cursor(struct vc_record *, int) {}
int dummycon_scroll(struct vc_record *, int, int, int, int) { return 0; }
void dummycon_bmove(struct vc_record *, int, int, int, int, int, int) {}
int dummycon_switch(struct vc_record *) { return 0; }
int dummycon_blank(struct vc_record *, int, int) { return 0; }
int dummycon_font_set(struct vc_record *, struct console_font *, unsigned) { return 0; }
int dummycon_font_get(struct vc_record *, struct console_font *) { return 0; }
int dummycon_font_default(struct vc_record *, struct console_font *, char *) { return 0; }
int dummycon_font_copy(struct vc_record *, int) { return 0; }
int dummycon_set_palette(struct vc_record *, const unsigned char *) { return 0; }
int dummycon_scrolldelta(struct vc_record *, int) { return 0; }

} // namespace

// The members not named here, such as set_origin and save_screen, are null, as resize is.
extern "C" constinit const struct vt_driver_ops dummy_con = {
	.owner = nullptr,
	.startup = dummycon_startup,
	.init = dummycon_init,
	.deinit = dummycon_deinit,
	.clear = dummycon_clear,
	.putc = dummycon_putc,
	.putcs = dummycon_putcs,
	.cursor = dummycon_cursor,
	.scroll = dummycon_scroll,
	.bmove = dummycon_bmove,
	.switch_to = dummycon_switch,
	.blank = dummycon_blank,
	.font_set = dummycon_font_set,
	.font_get = dummycon_font_get,
	.font_default = dummycon_font_default,
	.font_copy = dummycon_font_copy,
	.resize = nullptr,
	.set_palette = dummycon_set_palette,
	.scrolldelta = dummycon_scrolldelta,
};
