// include/orvane/printk.h: kernel messages, the log buffer behind them and
// the syslog interface that reads it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/ratelimit.h>
#include <orvane/syscalls.h>

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
#define KERN_DEFAULT "<d>"
#define KERN_CONT "<c>"

extern "C" {
int printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
// The first len characters of text (none a NUL), "<N>" prefix and newlines as printk
// takes them, but no conversions: for lines put together without the
// formatter.
int printk_text(const char *text, size_t len);
__noreturn void panic(const char *fmt, ...) __printf(1, 2);

// 1 when the caller may print: at most 10 messages per 5000 ticks.
int printk_ratelimit(void);
// 1 (and the stamp updated) when *last is 0, in the future or older than
// interval_ms.
int printk_timed_ratelimit(unsigned long *last, unsigned int interval_ms);

void klog_request_wakeup(void);
void klog_wake_check(void);
int printk_pending_check(int cpu);

void __WARN_ON(const char *func, const char *file, int line);

struct waitqueue_head;
// Woken with the syslog readers when unread text arrives (poll of /proc/kmsg).
extern struct waitqueue_head klog_poll_wait;
}
class io_buf;
extern "C" {
// The syslog system call's body, type 0-10 (see the actions below), for a
// buffer in either space (/proc/kmsg reads through it).
int do_syslog(int type, io_buf buf, int len);
void log_buf_vmcoreinfo(void);

// Boot option handlers; the option tables call them, tests call them directly.
int log_buf_len_setup(char *str);
int ignore_loglevel_setup(char *str);
int loglevel_setup(char *str);
int quiet_kernel(char *str);
int printk_time_setup(char *str);

extern char *log_buf;
extern u32 log_buf_len;
extern u32 log_end, log_start, con_start, logged_chars;
extern int saved_console_loglevel;
extern int printk_time;
extern int ignore_loglevel;
extern int printk_delay_msec;
extern char printk_buf[1024];
extern int new_text_line;
extern int printk_cpu;
extern int printk_recursion_bug;
extern unsigned long recursion_reset_stamp;
extern spinlock_t logbuf_lock;
extern int klog_wake_pending;
extern struct ratelimit_window printk_ratelimit_state;
extern int oops_in_progress;
}

#include <orvane/abi/syslog.h>

#define pr_emerg(fmt, ...) printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG fmt, ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
