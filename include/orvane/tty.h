// include/orvane/tty.h: the terminal layer: drivers and their methods, the
// per-line instance, the terminal files and controlling terminals, and the
// mode-control and flow operations that drivers and disciplines share.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/kref.h>
#include <orvane/cdev.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/bitops.h>
#include <orvane/fs.h>
#include <orvane/termios.h>
#include <orvane/tty_buffer.h>
#include <orvane/tty_ldisc.h>

#define TTY_MAGIC 0x5401
#define TTY_DRIVER_MAGIC 0x5402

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

// Driver flags.
#define TTY_DRIVER_INSTALLED 0x01
#define TTY_DRIVER_RESET_TERMIOS 0x02 // forget a line's termios when it closes
#define TTY_DRIVER_REAL_RAW 0x04      // the driver reports no special events
#define TTY_DRIVER_DYNAMIC_DEV 0x08   // the driver makes its own device nodes
#define TTY_DRIVER_DEVPTS_MEM 0x10    // no line tables: lines live in devpts
#define TTY_DRIVER_HARDWARE_BREAK 0x20 // break_ctl takes milliseconds

// Instance flag bits.
#define TTY_THROTTLED 0
#define TTY_IO_ERROR 1
#define TTY_OTHER_CLOSED 2
#define TTY_EXCLUSIVE 3
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_PUSH 6
#define TTY_CLOSING 7
#define TTY_LDISC 9
#define TTY_LDISC_CHANGING 10
#define TTY_LDISC_OPEN 11
#define TTY_HW_COOK_OUT 14
#define TTY_HW_COOK_IN 15
#define TTY_PTY_LOCK 16
#define TTY_NO_WRITE_SPLIT 17
#define TTY_HUPPED 18
#define TTY_FLUSHING 19
#define TTY_FLUSHPENDING 20

// The terminal core's own numbers: /dev/tty, /dev/console, /dev/ptmx.
#define TTYAUX_MAJOR 5
#define TTY_MINOR 0
#define CONSOLE_MINOR 1
#define PTMX_MINOR 2
#define TTY_MAJOR 4

// Write chunks, and the write room assumed of a driver that does not say.
#define TTY_WRITE_CHUNK 2048
#define TTY_WRITE_CHUNK_NOSPLIT 65536
#define TTY_DEFAULT_WRITE_ROOM 2048
#define TTY_NAME_LEN 64

// N_TTY's buffers and the "nobody waits" value of minimum to wake.
#define N_TTY_BUF_SIZE 4096

#define TTY_BREAK_ON (-1)
#define TTY_BREAK_OFF 0

extern "C" {
struct file;
struct inode;
struct module;
struct device;
struct device_class;
struct poll_hook;
struct proc_dir_entry;
struct file_operations;
struct fasync_struct;
struct pid;
struct task_struct;
struct tty;
struct tty_driver;

// A terminal driver's methods; every slot may be empty and the core then
// does what the comment says.
struct tty_driver_methods {
	// The open instance of a line, null, or an error pointer (table[idx]).
	struct tty *(*lookup)(struct tty_driver *driver, struct inode *inode, int idx);
	int (*install)(struct tty_driver *driver, struct tty *tty); // default install
	void (*remove)(struct tty_driver *driver, struct tty *tty); // table[idx] = null
	int (*open)(struct tty *tty, struct file *filp);            // -ENODEV
	void (*close)(struct tty *tty, struct file *filp);
	void (*shutdown)(struct tty *tty); // tty_shutdown
	void (*cleanup)(struct tty *tty);  // before the instance is freed
	// Bytes accepted or negative; without it writes fail with -EIO.
	int (*write)(struct tty *tty, const unsigned char *buf, int count);
	int (*put_char)(struct tty *tty, unsigned char ch); // write of one byte
	void (*flush_chars)(struct tty *tty);
	int (*write_room)(struct tty *tty);      // 2048
	int (*chars_in_buffer)(struct tty *tty); // 0
	int (*ioctl)(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty *tty, struct termios *old); // hardware fields kept
	void (*throttle)(struct tty *tty);
	void (*unthrottle)(struct tty *tty);
	void (*stop)(struct tty *tty);
	void (*start)(struct tty *tty);
	void (*hangup)(struct tty *tty);
	// -1 on, 0 off, or milliseconds with TTY_DRIVER_HARDWARE_BREAK.
	int (*break_ctl)(struct tty *tty, int state);
	void (*flush_buffer)(struct tty *tty);
	void (*set_ldisc)(struct tty *tty);
	void (*wait_until_sent)(struct tty *tty, int timeout);
	void (*send_xchar)(struct tty *tty, char ch);
	int (*tiocmget)(struct tty *tty, struct file *file);
	int (*tiocmset)(struct tty *tty, struct file *file, unsigned int set, unsigned int clear);
	int (*resize)(struct tty *tty, struct winsize *ws); // tty_set_winsize
	int (*set_termiox)(struct tty *tty, void *tnew);
	// 0, negative, or -EINVAL to fall back to the driver's ioctl.
	int (*get_icount)(struct tty *tty, struct serial_icounter_struct *icount);
	// Not a method: the driver's file in /proc/tty/driver, or none.
	const struct file_operations *proc_fops;
};
static_assert(sizeof(struct tty_driver_methods) == 31 * sizeof(void *));

struct tty_driver {
	int magic; // TTY_DRIVER_MAGIC
	struct kref kref; // the allocating holder and each live instance
	struct cdev cdev;
	struct module *owner;
	const char *driver_name; // in /proc/tty/drivers and /proc/tty/driver
	const char *name;        // base of the line names
	int name_base;           // added to the line index in names
	int major;               // 0: a dynamic one at registration
	int minor_start;
	int minor_num; // possible lines (informative)
	int num;       // lines
	s16 type;
	s16 subtype;
	struct termios init_termios;
	int flags;
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other; // the other side of a pseudo-terminal pair
	// One slot per line (none with TTY_DRIVER_DEVPTS_MEM): the open
	// instance and the saved (current, locked) termios pair.
	struct tty **ttys;
	struct termios **termios;
	void *driver_state;
	const struct tty_driver_methods *ops;
	struct list_head tty_drivers; // on the registered list, under tty_mutex
};

struct tty {
	int magic; // TTY_MAGIC while alive, 0 once released
	struct kref kref;
	struct tty_driver *driver;
	const struct tty_driver_methods *ops;
	int index;
	struct mutex ldisc_mutex;
	struct tty_ldisc *ldisc;
	struct mutex termios_mutex; // termios, termios_locked, winsize
	spinlock_t ctrl_lock;       // pgrp, session, ctrl_status
	struct termios *termios;
	struct termios *termios_locked;
	void *termiox; // always null
	char name[TTY_NAME_LEN];
	struct pid *pgrp;    // foreground group, referenced
	struct pid *session; // the session this is the controlling terminal of
	unsigned long flags; // instance flag bits, changed atomically
	int count;           // opens
	struct winsize winsize;
	unsigned char stopped : 1, hw_stopped : 1, flow_stopped : 1, packet : 1, low_latency : 1, warned : 1;
	unsigned char ctrl_status; // packet-mode status
	unsigned int receive_room; // what the discipline takes now
	struct tty *link;          // the other side of a pseudo-terminal pair
	struct fasync_struct *fasync;
	struct tty_bufhead buf;
	int alt_speed; // reported instead of 38400 when set
	struct waitqueue_head write_wait;
	struct waitqueue_head read_wait;
	struct work hangup_work; // reused for the final release
	void *disc_data;
	void *driver_data;
	struct list_head tty_files; // open files, under the file-list lock

	// N_TTY state.
	unsigned int column;
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1, closing : 1, echo_overrun : 1;
	unsigned short minimum_to_wake;
	unsigned long overrun_time;
	int num_overrun;
	unsigned long process_char_map[BITS_TO_LONGS(256)];
	unsigned char *read_buf;
	int read_head;
	int read_tail;
	int read_cnt;
	unsigned long read_flags[BITS_TO_LONGS(N_TTY_BUF_SIZE)];
	unsigned char *echo_buf;
	unsigned int echo_pos;
	unsigned int echo_cnt;
	int canon_data;
	unsigned long canon_head;
	unsigned int canon_column;

	struct mutex atomic_read_lock;
	struct mutex atomic_write_lock;
	struct mutex output_lock;
	struct mutex echo_lock;
	unsigned char *write_buf;
	int write_cnt;
	spinlock_t read_lock;
	struct work SAK_work;
};

// The registered drivers (under tty_mutex). tty_mutex also guards the line
// tables during open and release and the controlling-terminal links; it is
// taken before ldisc_mutex, which comes before termios_mutex.
extern struct mutex tty_mutex;
extern struct list_head tty_drivers GUARDED_BY(tty_mutex);
extern struct termios tty_std_termios;
// The "tty" device class.
extern struct device_class *tty_class;
// The limit on Unix98 pseudo-terminal indexes (4096 at start-up); the pty
// file system refuses indexes at or above it.
extern int pty_count_limit;

// Drivers.
struct tty_driver *alloc_tty_driver(int lines);
void put_tty_driver(struct tty_driver *driver);
void tty_driver_kref_put(struct tty_driver *driver);
void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op);
int tty_register_driver(struct tty_driver *driver);
int tty_unregister_driver(struct tty_driver *driver);
struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *parent);
void tty_unregister_device(struct tty_driver *driver, unsigned index);
u32 tty_devnum(struct tty *tty);
// The driver whose range holds the number, referenced, with the line index.
struct tty_driver *tty_driver_by_devnum(u32 device, int *index);

// Instances.
struct tty *tty_init_dev(struct tty_driver *driver, int idx, int first_ok);
void tty_instance_init(struct tty *tty, struct tty_driver *driver, int idx);
int tty_init_termios(struct tty *tty);
void tty_free_termios(struct tty *tty);
void tty_shutdown(struct tty *tty);
void tty_release_pair(struct tty *tty, int idx);
static inline struct tty *tty_kref_get(struct tty *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}
void tty_kref_put(struct tty *tty);
struct tty *tty_pair_get_tty(struct tty *tty);
struct tty *tty_pair_get_pty(struct tty *tty);
char *tty_name(struct tty *tty, char *buf);
struct tty *get_current_tty(void);
struct pid *tty_get_pgrp(struct tty *tty);
int tty_put_char(struct tty *tty, unsigned char c);
int tty_write_room(struct tty *tty);
int tty_chars_in_buffer(struct tty *tty);
void tty_driver_flush_buffer(struct tty *tty);
void tty_wakeup(struct tty *tty);
int tty_set_winsize(struct tty *tty, struct winsize *ws);
// Non-zero (after a warning) when the file's instance is null or dead.
int tty_magic_check(struct tty *tty, struct inode *inode, const char *routine);
// Non-zero when the open count disagrees with the open files (a warning).
int tty_file_count_check(struct tty *tty, const char *routine);

// Terminal files.
int tty_open(struct inode *inode, struct file *filp);
ssize_t tty_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t tty_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
unsigned int tty_poll(struct file *filp, struct poll_hook *wait);
int tty_fasync(int fd, struct file *filp, int on);
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int tty_release_dev(struct file *filp);
int tty_hung_up_p(struct file *filp);
// The instance of an open terminal file.
static inline struct tty *file_tty(struct file *file) { return (struct tty *)file->private_data; }

// Hang-up, controlling terminal, secure attention.
void tty_hangup(struct tty *tty);
void tty_vhangup(struct tty *tty);
void do_tty_hangup(struct work *work);
// Hangs up the calling task's controlling terminal, if it has one.
void tty_hangup_own_ctty(void);
void do_SAK(struct tty *tty);
void tty_sak_kill(struct tty *tty);
void ctty_disassociate_session(int on_exit);
void task_drop_ctty(struct task_struct *task);
// 0, -EIO or -ERESTARTSYS after SIGTTOU to a background caller.
int tty_check_change(struct tty *tty);
void tty_write_text(struct tty *tty, const char *text);
int tty_send_break(struct tty *tty, unsigned int duration);

// Termios and mode control.
u32 tty_termios_baud_rate(struct termios *termios);
u32 tty_termios_input_baud_rate(struct termios *termios);
void tty_termios_encode_baud_rate(struct termios *termios, u32 ibaud, u32 obaud);
void tty_encode_baud_rate(struct tty *tty, u32 ibaud, u32 obaud);
u32 tty_get_baud_rate(struct tty *tty);
void tty_termios_copy_hw(struct termios *new_termios, struct termios *old);
int tty_termios_hw_change(struct termios *a, struct termios *b);
void tty_apply_termios(struct tty *tty, struct termios *new_termios);
int tty_mode_ioctl(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
int tty_perform_flush(struct tty *tty, unsigned long arg);
void tty_throttle(struct tty *tty);
void tty_unthrottle(struct tty *tty);
void stop_tty(struct tty *tty);
void start_tty(struct tty *tty);
int tty_send_priority_char(struct tty *tty, char ch);
// timeout in ticks, 0 for no limit.
void tty_wait_until_sent(struct tty *tty, long timeout);

// N_TTY helpers shared by its input and output halves.
void n_tty_echo_byte(unsigned char c, struct tty *tty);
void n_tty_flush_echoes(struct tty *tty);
int n_tty_output_char(unsigned char c, struct tty *tty, int space);
}
