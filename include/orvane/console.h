// include/orvane/console.h: output devices that receive the kernel log.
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

// Registers con; returns nothing useful yet (the full console layer decides).
void register_console(struct console *con);
// 0, or 1 when con was not registered.
int unregister_console(struct console *con);

extern struct console *console_drivers;
extern int console_printk[4];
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
