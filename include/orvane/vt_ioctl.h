// include/orvane/vt_ioctl.h: the virtual-terminal controls, console
// switching, selection and paste, and the screen-memory devices.
#pragma once
#include <orvane/types.h>
#include <orvane/vt_kern.h>

extern "C" {
struct tty;
struct file;
struct inode;
struct vt_event_waiter;

// Controls and switching.
int vt_ioctl_dispatch(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
int vt_request_switch(int console);
void vt_change_console(struct vc_record *vc);
void vt_complete_change(struct vc_record *vc);
void vt_event_post(unsigned int event, unsigned int old, unsigned int new_vt);
void vt_event_wait(struct vt_event_waiter *w);
int vt_waitactive(int console);
void pm_set_vt_switch(int allow);
int vt_move_to_console(unsigned int console, int alloc);
struct console_font_op;
int vt_font_op(struct vc_record *vc, struct console_font_op *op);
// Event the resize posts (console number as old and new).
constexpr unsigned int VT_EVENT_RESIZE = 0x0008;
extern int vt_switch_locked;
extern int vt_wanted_console;
extern int vt_last_console;
extern int vt_pm_switch_disabled;

// Selection and paste.
int vt_set_selection(const void __user *arg, struct tty *tty);
void vt_clear_selection(void);
int vt_paste_selection(struct tty *tty);
int vt_load_word_chars(const void __user *arg);
u16 vt_sel_char(int offset);
extern struct vc_record *sel_console;
extern int sel_unicode;

// Screen-memory devices (major 7).
int vcs_dev_open(struct inode *inode, struct file *file);
long long vcs_dev_seek(struct file *file, long long offset, int whence);
long vcs_dev_read(struct file *file, char __user *buf, size_t count, long long *ppos);
long vcs_dev_write(struct file *file, const char __user *buf, size_t count, long long *ppos);
void vcs_add_nodes(unsigned console);
void vcs_remove_nodes(unsigned console);
int vcs_dev_init(void);
}
