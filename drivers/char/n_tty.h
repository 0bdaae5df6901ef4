// drivers/char/n_tty.h: what the input half of N_TTY (n_tty.cpp) shares
// with its reading, writing and polling half (n_tty_io.cpp).
#pragma once
#include <orvane/tty.h>

// Readers are woken at this room; below it the line is throttled, and at
// or under the unthrottle level of buffered bytes it is released again.
#define N_TTY_THROTTLE_ROOM 128
#define N_TTY_UNTHROTTLE_COUNT 128
// Minimum to wake when nobody waits.
#define N_TTY_NOBODY_WAITS N_TTY_BUF_SIZE
// The value a VEOF is stored as.
#define N_TTY_EOF_BYTE 0
// Poll reports writable below this many bytes waiting in the driver.
#define N_TTY_WAKEUP_CHARS 256

static inline u32 n_tty_iflag(const struct tty *tty, u32 f) { return tty->termios->c_iflag & f; }
static inline u32 n_tty_oflag(const struct tty *tty, u32 f) { return tty->termios->c_oflag & f; }
static inline u32 n_tty_lflag(const struct tty *tty, u32 f) { return tty->termios->c_lflag & f; }
static inline unsigned char n_tty_cc(const struct tty *tty, int i) { return tty->termios->c_cc[i]; }

// A UTF-8 continuation byte under IUTF8: it takes no column and goes with
// the byte before it.
static inline bool n_tty_is_continuation(unsigned char c, const struct tty *tty)
{
	return n_tty_iflag(tty, IUTF8) && (c & 0xc0) == 0x80;
}

// Recomputes the room the flip buffers may fill.
void n_tty_set_room(struct tty *tty);
// 1 when a read would find input: a complete line in canonical mode,
// otherwise at least amt bytes (at least 1). Delivers nothing itself.
int n_tty_input_available(struct tty *tty, int amt);
// Writes one byte with output processing under output_lock; -1 without room.
int n_tty_process_output(unsigned char c, struct tty *tty);
// Releases a throttled line once the reader made room.
void n_tty_check_unthrottle(struct tty *tty);

extern "C" {
// The methods of the reading, writing and polling half.
ssize_t n_tty_read(struct tty *tty, struct file *file, io_buf buf, size_t nr);
ssize_t n_tty_write(struct tty *tty, struct file *file, const unsigned char *buf, size_t nr);
unsigned int n_tty_poll(struct tty *tty, struct file *file, struct poll_hook *wait);
int n_tty_ioctl(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg);
void n_tty_write_wakeup(struct tty *tty);
// Writes the leading run of bytes that need no processing; bytes written,
// 0 without room, or the driver's error.
ssize_t n_tty_output_run(struct tty *tty, const unsigned char *buf, unsigned int nr);
}
