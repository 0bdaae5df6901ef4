// include/orvane/tty_ldisc.h: line disciplines: the method table a
// discipline registers under its number, the record each terminal instance
// attaches, and the table, references and switching around them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/spinlock_types.h>
#include <orvane/io_buf.h>
#include <orvane/abi/serio.h>

extern "C" {
struct tty;
struct file;
struct module;
struct poll_hook;
struct termios;
struct waitqueue_head;

#define TTY_LDISC_MAGIC 0x5403
#define NR_LDISCS 20

// Discipline numbers.
#define N_TTY 0
// N_MOUSE, the serial-port serio discipline: abi/serio.h.

// Every method slot may be empty. An ioctl answers -ENOIOCTLCMD for a
// command it does not know.
struct tty_ldisc_methods {
	int magic;
	const char *name; // in /proc/tty/ldiscs
	int num;          // stored by registration
	int flags;        // the discipline's own
	int (*open)(struct tty *tty);
	void (*close)(struct tty *tty);
	void (*flush_buffer)(struct tty *tty);
	ssize_t (*chars_in_buffer)(struct tty *tty);
	ssize_t (*read)(struct tty *tty, struct file *file, io_buf buf, size_t nr);
	ssize_t (*write)(struct tty *tty, struct file *file, const unsigned char *buf, size_t nr);
	int (*ioctl)(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty *tty, struct termios *old);
	unsigned int (*poll)(struct tty *tty, struct file *file, struct poll_hook *wait);
	int (*hangup)(struct tty *tty);
	// Received bytes with one flag byte each.
	void (*receive_buf)(struct tty *tty, const unsigned char *cp, char *fp, int count);
	void (*write_wakeup)(struct tty *tty);
	struct module *owner;
	int refcount; // attached records using the table, under ldisc_table_lock
};

// The discipline attached to one instance: users starts at 1 (the
// instance's own hold) and every temporary reference adds one.
struct tty_ldisc {
	struct tty_ldisc_methods *ops;
	atomic_t users;
};

// The N_TTY method table.
extern struct tty_ldisc_methods tty_ldisc_N_TTY;

// Guards the table and every refcount; interrupt-saving, innermost.
extern spinlock_t ldisc_table_lock;
// Woken when an instance's discipline becomes available again, and when a
// temporary reference is dropped.
extern struct waitqueue_head ldisc_available_wait;
extern struct waitqueue_head ldisc_idle_wait;
// /proc/tty/ldiscs.
extern const struct file_operations tty_ldiscs_proc_fops;

// 0, or -EINVAL for a number above 19; replaces an earlier registration.
int tty_register_ldisc(int disc, struct tty_ldisc_methods *new_ldisc);
// 0, -EINVAL (bad number or empty slot) or -EBUSY while records use it.
int tty_unregister_ldisc(int disc);
// The table with a module reference and refcount + 1, or an error pointer.
struct tty_ldisc_methods *ldisc_table_take(int disc);
void ldisc_table_drop(struct tty_ldisc_methods *ops);
// A new record (users 1) of the discipline, loading "tty-ldisc-%d" once
// when it is missing; or an error pointer.
struct tty_ldisc *tty_ldisc_obtain(int disc);
// Drops one user; the last frees the record and drops the table.
void tty_ldisc_release_ref(struct tty_ldisc *ld);
void tty_ldisc_deref(struct tty_ldisc *ld);
// A reference on the attached discipline, or null while it is unavailable.
struct tty_ldisc *tty_ldisc_ref(struct tty *tty);
// The same, sleeping until it is available; never null.
struct tty_ldisc *tty_ldisc_ref_wait(struct tty *tty);
void tty_ldisc_unblock(struct tty *tty);
// Blocks new references and stops the flip-buffer work; 1 when that work
// was pending.
int tty_ldisc_block(struct tty *tty);
int tty_ldisc_do_open(struct tty *tty, struct tty_ldisc *ld);
void tty_ldisc_do_close(struct tty *tty, struct tty_ldisc *ld);
void tty_termios_set_line(struct tty *tty, int num);
void tty_ldisc_attach_default(struct tty *tty);
int tty_ldisc_open_pair(struct tty *tty, struct tty *o_tty);
// Discards the discipline's input and the flip buffers.
void tty_ldisc_flush(struct tty *tty);
// 0 or -1 (nothing changed when the new record cannot be had).
int tty_ldisc_replace(struct tty *tty, int disc);
int tty_ldisc_switch(struct tty *tty, int disc);
void tty_ldisc_on_hangup(struct tty *tty);
void tty_ldisc_final_close(struct tty *tty, struct tty *o_tty);
// The driver's initial termios again, with both speeds recomputed.
void tty_termios_reset(struct tty *tty);
}
