// include/orvane/vt_display.h: what the virtual consoles' output side offers
// the rest of the layer: the escape-sequence machine, screen updates,
// scroll-back, blanking and the kernel-message console "tty". Everything
// here that touches a record runs under the console lock unless it says
// otherwise.
#pragma once
#include <orvane/types.h>
#include <orvane/vt_kern.h>

extern "C" {
struct tty;
struct console;
struct timer;

// Escape-sequence machine.
int con_write(struct tty *tty, const unsigned char *buf, int count);
int vt_do_write(struct tty *tty, const unsigned char *buf, int count);
void vt_reset_terminal(struct vc_record *vc, int do_clear);
void vt_gotoxy(struct vc_record *vc, int x, int y);
void vt_scroll_up(struct vc_record *vc, unsigned top, unsigned bottom, unsigned lines);
void vt_scroll_down(struct vc_record *vc, unsigned top, unsigned bottom, unsigned lines);
// The terminal's line feed and carriage return (the kernel console's too).
void vt_line_feed(struct vc_record *vc);
void vt_carriage_return(struct vc_record *vc);
void vt_update_attr(struct vc_record *vc);
u8 vt_build_attr(struct vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic);
void vt_respond(struct tty *tty, const char *text);
void vt_mouse_report(struct tty *tty, int button, int x, int y);
void vt_save_cursor(struct vc_record *vc);
void vt_restore_cursor(struct vc_record *vc);
void vt_do_control(struct tty *tty, struct vc_record *vc, int c);
// Inserts n erase cells at the cursor, shifting the rest of the row right.
void vt_insert_cells(struct vc_record *vc, unsigned n);

// Display services.
void vt_set_origin(struct vc_record *vc);
void vt_save_screen(struct vc_record *vc);
void update_region(struct vc_record *vc, unsigned long start, int count);
// Hands count cells from start to the driver's putcs, in runs of one
// attribute per row.
void vt_update_cells(struct vc_record *vc, unsigned long start, int count);
void redraw_screen(struct vc_record *vc, int is_switch);
void vt_hide_cursor(struct vc_record *vc);
void vt_set_cursor(struct vc_record *vc);
void vt_add_soft_cursor(struct vc_record *vc);
void vt_invert_screen(struct vc_record *vc, int offset, int count, int viewed);
void vt_mouse_pointer(struct vc_record *vc, int offset);
u16 *vt_screen_pos(struct vc_record *vc, int offset, int viewed);
void vt_getxy(struct vc_record *vc, unsigned char *p);
void vt_putxy(struct vc_record *vc, const unsigned char *p);
u16 vt_cell_read(struct vc_record *vc, const u16 *addr);
void vt_cell_write(struct vc_record *vc, u16 val, u16 *addr);
void do_blank_screen(int entering_gfx);
void do_unblank_screen(int leaving_gfx);
// vt_screen_unblank: <orvane/vt.h>.
void vt_poke_blank(void);
void vt_scroll_forward(struct vc_record *vc, int lines);
void vt_scroll_back(struct vc_record *vc, int lines);
void vt_schedule_work(void);
void vt_console_work(struct work *work);
void vt_blank_timer_fn(unsigned long data);
// Start-up: sets the blank timer up and, when consoleblank is set, arms it
// (state VT_BLANK_WAIT).
void vt_blank_start(void);
void vt_set_palette(struct vc_record *vc);
void vt_reset_palette(struct vc_record *vc);
int vt_get_cmap(unsigned char __user *arg);
int vt_set_cmap(const unsigned char __user *arg);
int vt_mouse_mode(void);
void vt_console_print(struct console *con, const char *text, unsigned count);
struct tty_driver *vt_console_device(struct console *con, int *index);

// Blank state.
constexpr int VT_BLANK_OFF = 0;
constexpr int VT_BLANK_WAIT = 1;
constexpr int VT_BLANK_POWERDOWN = 2;
extern int console_blanked;
extern int (*console_blank_hook)(int);
extern int consoleblank; // seconds
extern int vt_blank_state;
extern int vt_vesa_level;
extern int vt_powerdown_interval;
extern struct timer vt_console_timer;
extern int vt_scroll_delta;
// Requests for the console work: set from interrupt context too.
extern int vt_ignore_poke;
extern int vt_blank_due;
extern int vt_poke_pending;
// The cell under the software cursor, -1 when none is drawn.
extern int vt_soft_cursor_saved;
extern int vt_kmsg_target;
extern int vt_console_ready;
// The kernel-message console "tty".
extern struct console vt_console;
}
