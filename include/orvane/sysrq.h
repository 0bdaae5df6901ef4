// include/orvane/sysrq.h: the system-request key. One character names an
// emergency operation; it comes from the console keyboard, from the serial
// console after a break, from modules or from /proc/sysrq-trigger.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>
#include <orvane/spinlock_types.h>

extern "C" {
struct tty;
struct file;

// The enable-mask bits of an operation, as kernel.sysrq selects them.
#define SYSRQ_ENABLE_LOG 0x0002
#define SYSRQ_ENABLE_KEYBOARD 0x0004
#define SYSRQ_ENABLE_DUMP 0x0008
#define SYSRQ_ENABLE_SYNC 0x0010
#define SYSRQ_ENABLE_REMOUNT 0x0020
#define SYSRQ_ENABLE_SIGNAL 0x0040
#define SYSRQ_ENABLE_BOOT 0x0080
#define SYSRQ_ENABLE_RTNICE 0x0100

// One operation. The handler runs with the table lock held and interrupts
// off, so it must not sleep: work that sleeps is queued.
struct sysrq_op {
	void (*handler)(int key, struct tty *tty);
	const char *help;
	const char *action;
	int enable_mask;
};

// Slots: '0'-'9' are 0-9, 'a'-'z' 10-35.
#define SYSRQ_SLOTS 36
extern spinlock_t sysrq_table_lock;

// kernel.sysrq (default 1): 0 closes the keyboard and serial path, 1 opens
// every operation, any other value the operations whose mask shares a bit
// with it. The always switch (boot option "sysrq_always_enabled") opens
// everything regardless.
extern int sysrq_enabled;
extern int sysrq_always_enabled;

// The last crash reason written to /proc/sysrq-crash.
#define SYSRQ_CRASH_REASON_LEN 1024
extern char sysrq_crash_reason[SYSRQ_CRASH_REASON_LEN];

// The keyboard, serial and module entry: dispatches with the enable check
// unless kernel.sysrq is 0 (and the always switch off).
void handle_sysrq(int key, struct tty *tty);
// Runs the key's operation (or prints the help line for a key without
// one) under the table lock; check applies the enable mask.
void sysrq_dispatch(int key, struct tty *tty, int check);
// 0, or -1 when the key's slot is taken (registering) or does not hold op
// (unregistering); a key without a slot is a no-op that gives 0.
int register_sysrq_key(int key, struct sysrq_op *op);
int unregister_sysrq_key(int key, struct sysrq_op *op);

// /proc/sysrq-crash: records the reason and crashes the system; it does
// not return.
ssize_t sysrq_crash_write(struct file *file, const_io_buf buf, size_t count, loff_t *pos);
// Creates /proc/sysrq-trigger and /proc/sysrq-crash.
int sysrq_proc_setup(void);
}
