// include/orvane/vt_kern.h: the virtual consoles' record, the console-driver
// table, driver registration and binding, console allocation and resize.
//
// Locking: the console lock (acquire_console_mutex/release_console_mutex)
// serialises every change of a record, of vc_cons, of the driver slots and
// of vt_driver_map, and every call into a vt_driver_ops slot. It may sleep.
// vt_allocate, vt_deallocate, vt_do_resize and the binding run with it held;
// the terminal methods take it themselves. Code running in interrupt context
// never calls into a driver.
#pragma once
#include <orvane/types.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/notifier.h>
#include <orvane/byteorder.h>
#include <orvane/vt.h>

extern "C" {
struct tty;
struct module;
struct pid;
struct device;
struct device_class;
struct winsize;
struct file;
struct file_operations;
struct tty_driver;
struct vc_record;

constexpr int MAX_NR_CONSOLES = 63;
constexpr int MAX_NR_CON_DRIVER = 16;

// Display mode of a record.
constexpr u8 VT_DISP_TEXT = 0;
constexpr u8 VT_DISP_GRAPHICS = 1;

// cursor() modes, scroll() directions.
constexpr int VT_CUR_DRAW = 1;
constexpr int VT_CUR_ERASE = 2;
constexpr int VT_CUR_MOVE = 3;
constexpr int VT_SCROLL_UP = 1;
constexpr int VT_SCROLL_DOWN = 2;

// Cursor type: low 4 bits the size handed to the driver, then the software
// cursor bits and its xor (bits 8-15) and or (bits 16-23) attribute masks.
constexpr u32 VT_CUR_NONE = 1;
constexpr u32 VT_CUR_UNDERLINE = 2;
constexpr u32 VT_CUR_LOWER_THIRD = 3;
constexpr u32 VT_CUR_LOWER_HALF = 4;
constexpr u32 VT_CUR_TWO_THIRDS = 5;
constexpr u32 VT_CUR_BLOCK = 6;
constexpr u32 VT_CUR_HWMASK = 0x0f;
constexpr u32 VT_CUR_SW = 0x10;
constexpr u32 VT_CUR_ALWAYS_BG = 0x20;
constexpr u32 VT_CUR_INVERT_FG_BG = 0x40;
constexpr u32 VT_CUR_DEFAULT = VT_CUR_UNDERLINE;

// Switch mode values.
constexpr u8 VT_SW_AUTO = 0;
constexpr u8 VT_SW_PROCESS = 1;

// A driver's font (width, height, glyph count, glyph data).
struct console_font {
	u32 width, height, charcount;
	u8 *data;
};

struct vt_switch_mode {
	u8 mode;   // VT_SW_AUTO or VT_SW_PROCESS
	s8 waitv;  // wait flag
	s16 relsig; // release signal
	s16 acqsig; // acquire signal
	s16 frsig;  // forced-release signal
};
static_assert(sizeof(struct vt_switch_mode) == 8);

// Character-set numbers of g0/g1.
constexpr u8 VT_CS_LATIN1 = 0;
constexpr u8 VT_CS_GRAPHICS = 1;
constexpr u8 VT_CS_IBMPC = 2;
constexpr u8 VT_CS_USER = 3;

// Intensity values.
constexpr u32 VT_INT_HALF = 0;
constexpr u32 VT_INT_NORMAL = 1;
constexpr u32 VT_INT_BOLD = 2;

struct vt_driver_ops;

// One virtual console. Cell addresses (origin, pos, ...) are kernel
// addresses of 16-bit cells, in the record's buffer or in video memory.
struct vc_record {
	u16 number;        // 0-62
	u32 cols, rows;    // text size
	u32 row_bytes;     // cols * 2
	u32 scan_lines;    // pixel height of the display
	unsigned long origin;     // first cell of the screen
	unsigned long scr_end;    // origin + buf_size
	unsigned long vis_origin; // first cell shown (scroll-back)
	u32 top, bottom;          // scroll region: top <= y < bottom
	const struct vt_driver_ops *drv;
	u16 *screen_buf;
	u32 buf_size; // rows * row_bytes
	u8 display_mode; // VT_DISP_*
	u8 attr;         // attribute byte for new text
	u8 def_color;    // 7
	u8 color;        // fg low nibble, bg high nibble
	u8 saved_color;
	u8 ul_color, it_color, half_color;
	u32 cursor_type;
	u16 complement_mask, saved_complement_mask;
	u32 x, y, saved_x, saved_y;
	unsigned long pos; // origin + y * row_bytes + x * 2
	u16 hi_font_mask;
	struct console_font font;
	u16 erase_cell; // attr * 256 + ' '
	u32 parse_state, npar;
	u32 par[16];
	struct tty *tty;
	struct vt_switch_mode swmode;
	struct pid *sw_pid;
	s32 pending_switch; // -1 none
	struct waitqueue_head paste_wait;
	// Mode flags.
	u32 g1_selected : 1;
	u32 saved_g1_selected : 1;
	u32 disp_ctrl : 1;
	u32 toggle_meta : 1;
	u32 reverse_screen : 1;
	u32 origin_mode : 1;
	u32 autowrap : 1;
	u32 cursor_visible : 1;
	u32 insert_mode : 1;
	u32 col132 : 1;
	u32 intensity : 2;
	u32 italic : 1;
	u32 underline : 1;
	u32 blink : 1;
	u32 reverse : 1;
	u32 saved_intensity : 2;
	u32 saved_italic : 1;
	u32 saved_underline : 1;
	u32 saved_blink : 1;
	u32 saved_reverse : 1;
	u32 priv_marker : 1;
	u32 need_wrap : 1;
	u32 can_do_color : 1;
	u32 report_mouse : 2;
	u32 utf : 1;
	u8 utf_count;
	u32 utf_char;
	u32 tab_stop[8];
	u8 palette[48];
	u16 *translate; // current 256-entry character map
	u8 g0, g1, saved_g0, saved_g1;
	u32 resize_user;
	u32 bell_pitch;    // Hz
	u32 bell_duration; // ticks
	struct vc_record **display_fg;
	unsigned long unimap;      // this record's Unicode map
	unsigned long *unimap_loc; // where its map pointer lives
};

// A console is visible when its display link points at it.
static inline bool vt_is_visible(const struct vc_record *vc) { return *vc->display_fg == vc; }

// Console-driver table; slots other than startup and init may be null.
// Called only under the console lock.
struct vt_driver_ops {
	struct module *owner;
	const char *(*startup)(void);
	void (*init)(struct vc_record *vc, int first);
	void (*deinit)(struct vc_record *vc);
	void (*clear)(struct vc_record *vc, int y, int x, int height, int width);
	void (*putc)(struct vc_record *vc, int cell, int y, int x);
	void (*putcs)(struct vc_record *vc, const u16 *cells, int count, int y, int x);
	void (*cursor)(struct vc_record *vc, int mode);
	int (*scroll)(struct vc_record *vc, int top, int bottom, int dir, int lines);
	void (*bmove)(struct vc_record *vc, int sy, int sx, int dy, int dx, int height, int width);
	int (*switch_to)(struct vc_record *vc); // the "switch" slot
	int (*blank)(struct vc_record *vc, int level, int mode_switch);
	int (*font_set)(struct vc_record *vc, struct console_font *font, unsigned flags);
	int (*font_get)(struct vc_record *vc, struct console_font *font);
	int (*font_default)(struct vc_record *vc, struct console_font *font, char *name);
	int (*font_copy)(struct vc_record *vc, int con);
	int (*resize)(struct vc_record *vc, unsigned cols, unsigned rows, unsigned user);
	int (*set_palette)(struct vc_record *vc, const unsigned char *table);
	int (*scrolldelta)(struct vc_record *vc, int lines);
	int (*set_origin)(struct vc_record *vc);
	void (*save_screen)(struct vc_record *vc);
	u8 (*build_attr)(struct vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse,
			 u8 italic);
	void (*invert_region)(struct vc_record *vc, u16 *cells, int count);
	u16 *(*screen_pos)(struct vc_record *vc, int offset);
	unsigned long (*getxy)(struct vc_record *vc, unsigned long addr, int *x, int *y);
};

// Driver slot flags.
constexpr u32 VT_DRV_MODULE = 1;
constexpr u32 VT_DRV_BIND = 2;
constexpr u32 VT_DRV_ATTR = 4;

struct vt_driver_slot {
	const struct vt_driver_ops *drv;
	const char *desc;
	struct device *dev;
	int node;
	int first, last;
	u32 flags;
};

struct vc_slot {
	struct vc_record *d;
	struct work sak_work; // vt_sak_work
};

extern struct vc_slot vc_cons[MAX_NR_CONSOLES];
extern struct vt_driver_slot vt_driver_slots[MAX_NR_CON_DRIVER];
extern const struct vt_driver_ops *vt_driver_map[MAX_NR_CONSOLES];
extern const struct vt_driver_ops *default_console_driver;
extern int fg_console;
extern struct vc_record *vt_display_fg;
extern struct device_class *vtconsole_class;
extern const unsigned char color_table[16];
extern int default_red[16], default_grn[16], default_blu[16];
extern int default_utf8;      // "vt.default_utf8"
extern int default_underline; // "vt.underline"
extern int default_italic;    // "vt.italic"
// The terminal driver "tty" (major 4, minors 1-63).
extern struct tty_driver *vt_tty_driver;

// Notifier chain of the virtual consoles.
constexpr unsigned long VTN_ALLOCATE = 1;
constexpr unsigned long VTN_DEALLOCATE = 2;
constexpr unsigned long VTN_WRITE = 3;
constexpr unsigned long VTN_UPDATE = 4;
constexpr unsigned long VTN_PREWRITE = 5;
struct vt_notify_param {
	struct vc_record *vc;
	int c;
};
extern struct atomic_notifier_chain vt_notifier_chain;
int register_vt_notifier(struct notifier *nb);
int unregister_vt_notifier(struct notifier *nb);

int register_con_driver(const struct vt_driver_ops *drv, int first, int last);
int unregister_con_driver(const struct vt_driver_ops *drv);
int take_over_console(const struct vt_driver_ops *drv, int first, int last, int deflt);
int give_up_console(const struct vt_driver_ops *drv);
int con_is_bound(const struct vt_driver_ops *drv);

static inline bool vc_cons_allocated(unsigned n) { return n < (unsigned)MAX_NR_CONSOLES && vc_cons[n].d; }
int vt_allocate(unsigned n);
void vt_deallocate(unsigned n);
int vc_resize(struct vc_record *vc, unsigned cols, unsigned rows);
int vt_do_resize(struct tty *tty, struct vc_record *vc, unsigned cols, unsigned rows);
void vt_visual_init(struct vc_record *vc, int n, int first);
void vt_record_init(struct vc_record *vc, unsigned rows, unsigned cols, int do_clear);
void vt_reset_switch_mode(struct vc_record *vc);
u16 screen_glyph(struct vc_record *vc, int offset);
// Warns (with a stack trace) when the console lock is not held.
void vt_warn_console_unlocked(const char *fn);

// Terminal methods of the driver "tty".
int vt_tty_open(struct tty *tty, struct file *filp);
void vt_tty_close(struct tty *tty, struct file *filp);
void vt_tty_shutdown(struct tty *tty);
void vt_tty_flush_chars(struct tty *tty);

// Start-up: console initcall, class initcall, terminal start-up (with the
// console device's operations for /dev/tty0).
int vt_console_init(void);
int vtconsole_class_init(void);

void vt_init(const struct file_operations *console_fops);

// Screen cells are little-endian in buffers and video memory alike; every
// access goes through this pair.
static inline u16 vt_cell_get(const u16 *addr) { return le16_to_cpu(*(const volatile u16 *)addr); }
static inline void vt_cell_put(u16 *addr, u16 v) { *(volatile u16 *)addr = cpu_to_le16(v); }
static inline void vt_cells_fill(u16 *addr, u16 v, unsigned bytes)
{
	for (unsigned i = 0; i < bytes / 2; i++)
		vt_cell_put(addr + i, v);
}
// Overlapping ranges allowed.
static inline void vt_cells_move(u16 *dst, const u16 *src, unsigned bytes)
{
	unsigned n = bytes / 2;
	if (dst < src) {
		for (unsigned i = 0; i < n; i++)
			vt_cell_put(dst + i, vt_cell_get(src + i));
	} else {
		for (unsigned i = n; i-- > 0;)
			vt_cell_put(dst + i, vt_cell_get(src + i));
	}
}
}
