// include/orvane/console.h: output devices that receive the kernel log, the
// console lock that serialises them and the "console=" choices.
#pragma once
#include <orvane/types.h>

extern "C" {
struct tty_driver;

struct console {
	char name[16];
	void (*write)(struct console *con, const char *text, unsigned len);
	int (*read)(struct console *con, char *buf, unsigned len);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *con, char *options);
	void (*early_setup)(void);
	s16 flags;
	s16 index; // -1: not chosen yet
	int cflag;
	void *data;
	struct console *next;
};

// One "console=" choice; an empty name ends the table.
struct console_cmdline_entry {
	char name[8];
	int index;
	char *options;
};

#define MAX_CMDLINECONSOLES 8

// 0, or 1 when the console was not registered (register: not enabled).
int register_console(struct console *con);
int unregister_console(struct console *con);

void acquire_console_mutex(void);
// 0 when taken, -1 when busy or the consoles are suspended.
int try_acquire_console_mutex(void);
// Sends the text logged meanwhile to the consoles, then unlocks.
void release_console_mutex(void);
int console_locked_state(void);
void console_start(struct console *con);
void console_stop(struct console *con);
struct tty_driver *console_tty_driver(int *index);
void console_unblank_all(void);
// For a task ending in an oops: releases the console lock when it holds it
// (flushing the log); 1 when it did.
int console_oops_release(void);
void suspend_console(void);
void resume_console(void);
int console_add_preferred(const char *name, int idx, char *options);
int console_cmdline_rename(const char *name, int idx, const char *name_new, int idx_new, char *options);

// Boot option handlers and the late start-up call.
int console_setup(char *str);
int console_suspend_disable(char *str);
int boot_consoles_off(void);

extern struct console *console_drivers;
extern struct console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
extern int selected_console;
extern int preferred_console;
extern int console_set_on_cmdline;
extern int console_suspend_enabled;
extern int console_suspended;
extern int console_locked;
extern int console_may_schedule;
extern struct console *emergency_console;
extern int dump_stack_in_progress;
extern int console_printk[4];
// Runs the console start-up calls.
void console_initcalls_run(void);
}

#define CON_PRINTBUFFER 0x1 // replay the stored log on registration
#define CON_CONSDEV 0x2     // preferred: behind /dev/console
#define CON_ENABLED 0x4
#define CON_BOOT 0x8
#define CON_ANYTIME 0x10    // usable before the processor is fully up

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])
