// include/orvane/vt_ioctl.h: the virtual-terminal controls, console
// switching and its events, the selection with its paste, and the
// screen-memory devices of major 7.
//
// Switching, the selection and the devices' cell access run under the
// console lock; the event list has its own interrupt-saving lock; the paste
// loop takes only a reference on the line discipline.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/list.h>
#include <orvane/vt_kern.h>
#include <orvane/abi/vt.h>

extern "C" {
struct tty;
struct file;
struct inode;
struct device_class;
struct console_font_op;

// Controls: -ENOIOCTLCMD for a command not in the table or a terminal
// without a console, so the terminal core tries its own.
int vt_ioctl_dispatch(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
// The selection control (0x541C) with its own permission rule.
int vt_selection_control(struct tty *tty, unsigned long arg);

// Switching. console is 0-based; 0 or -EINVAL.
int vt_request_switch(int console);
// Run by the console work under the console lock.
void vt_change_console(struct vc_record *vc);
void vt_complete_change(struct vc_record *vc);
// Console events (VT_EVENT_* of abi/vt.h) with 0-based console numbers.
struct vt_event_waiter {
	struct list_head list;
	struct vt_event event;
	int done;
};
void vt_event_post(unsigned int event, unsigned int old, unsigned int new_vt);
void vt_event_wait(struct vt_event_waiter *w);
// Waits until console (1-based) is in the foreground: 0 or -EINTR.
int vt_waitactive(int console);
void pm_set_vt_switch(int allow);
// For the suspend code: the previous foreground console, 0 while switching
// is disabled for suspend, -ENOSPC, -EIO or -EINTR.
int vt_move_to_console(unsigned int console, int alloc);
// Font operation on a console; console lock not held.
int vt_font_op(struct vc_record *vc, struct console_font_op *op);
extern int vt_switch_locked;
extern int vt_wanted_console; // -1 or the console the work switches to
extern int vt_last_console;
extern int vt_pm_switch_disabled;

// Selection. vt_set_selection's arg: the five 16-bit values after the
// subcommand byte (unaligned). 0, -EINVAL, -EFAULT or -ENOMEM; console lock
// held.
int vt_set_selection(const void __user *arg, struct tty *tty);
void vt_clear_selection(void);
int vt_paste_selection(struct tty *tty);
// arg: the control's argument; the 32-byte table is 4 bytes after it.
int vt_load_word_chars(const void __user *arg);
u16 vt_sel_char(int offset);
// One selection in the system: its record, the byte offsets of its first
// and last cell (sel_first -1: nothing highlighted) and its text, kept
// until the next selection replaces it.
extern struct vc_record *sel_console;
extern int sel_first, sel_last;
extern char *sel_text;
extern unsigned sel_text_len;
extern int sel_unicode;
extern u32 sel_word_chars[8]; // bit c: character c belongs to a word

// Screen-memory devices.
extern struct device_class *vcs_class;
int vcs_dev_open(struct inode *inode, struct file *file);
loff_t vcs_dev_seek(struct file *file, loff_t offset, int whence);
ssize_t vcs_dev_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t vcs_dev_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
// Nodes "vcs%u" and "vcsa%u" of a console (0-based index).
void vcs_add_nodes(unsigned console);
void vcs_remove_nodes(unsigned console);
int vcs_dev_init(void);
}
