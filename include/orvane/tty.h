// include/orvane/tty.h: terminals as the rest of the kernel meets them.
#pragma once
#include <orvane/types.h>

// Driver types and the two sides of a pseudo terminal.
#define TTY_DRIVER_TYPE_SYSTEM 1
#define TTY_DRIVER_TYPE_CONSOLE 2
#define TTY_DRIVER_TYPE_SERIAL 3
#define TTY_DRIVER_TYPE_PTY 4
#define PTY_TYPE_MASTER 1
#define PTY_TYPE_SLAVE 2

// /dev/ptmx, the multiplexer that hands out Unix98 pairs.
#define TTYAUX_MAJOR 5
#define PTMX_MINOR 2

extern "C" {

// A terminal driver: the fields the pty file system reads, in the
// record's order; the terminal core completes the record.
struct tty_driver {
	int magic;
	const char *driver_name;
	const char *name;
	int major;
	int minor_start;
	int num;
	u16 type;
	u16 subtype;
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

// Hangs up the calling task's controlling terminal, if it has one.
void tty_hangup_own_ctty(void);
}
