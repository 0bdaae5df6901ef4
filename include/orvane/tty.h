// include/orvane/tty.h: terminals as the rest of the kernel meets them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

// Driver types and subtypes.
#define TTY_DRIVER_TYPE_SYSTEM 0x0001
#define TTY_DRIVER_TYPE_CONSOLE 0x0002
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define TTY_DRIVER_TYPE_PTY 0x0004
#define SYSTEM_TYPE_TTY 0x0001
#define SYSTEM_TYPE_CONSOLE 0x0002
#define SYSTEM_TYPE_SYSCONS 0x0003
#define PTY_TYPE_MASTER 0x0001
#define PTY_TYPE_SLAVE 0x0002

// /dev/ptmx, the multiplexer that hands out Unix98 pairs.
#define TTYAUX_MAJOR 5
#define PTMX_MINOR 2

extern "C" {
struct file_operations;
struct proc_dir_entry;
struct mutex;

struct pid;

// Hangs up the calling task's controlling terminal, if it has one.
void tty_hangup_own_ctty(void);

struct tty_operations {
	// The driver's own file in /proc/tty/driver, or null.
	const struct file_operations *proc_fops;
};

// A registered terminal driver: the fields the pty file system and /proc
// read; the terminal core completes the record.
struct tty_driver {
	int magic;
	const char *driver_name;
	const char *name; // device name
	int major;
	int minor_start;
	int num;
	short type;
	short subtype;
	const struct tty_operations *ops;
	struct proc_dir_entry *proc_entry;
	struct list_head tty_drivers;
};

// One open terminal line: likewise the fields the pty file system uses.
struct tty {
	int magic;
	struct tty_driver *driver;
	int index;
	// For a pty slave: its inode in the pty file system.
	void *driver_data;
};

// The limit on Unix98 pseudo-terminal indexes (4096 at start-up); the pty
// file system refuses indexes at or above it.
extern int pty_count_limit;

// Every registered driver, under tty_mutex.
extern struct list_head tty_drivers;
extern struct mutex tty_mutex;
// /proc/tty/ldiscs.
extern const struct file_operations tty_ldiscs_proc_fops;

// The terminal's foreground process group with a reference, or null.
struct pid *tty_get_pgrp(struct tty *tty);
// The terminal's device number.
u32 tty_devnum(struct tty *tty);
}
