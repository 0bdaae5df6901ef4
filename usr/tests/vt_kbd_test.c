/* Keys typed on QEMU's USB keyboard reach the foreground virtual console's
 * terminal: the program opens console 1's terminal, waits until the
 * keyboard is an input device, prints "vt_kbd: ready", and the host's
 * monitor types "h", "i", shift-a and Enter; the terminal's line must be
 * "hiA". Before that, the keyboard and map controls answer through the
 * terminal: the mode, a key entry and a function string read back, a bad
 * key value and a short Unicode-map count are refused. */
#include "rt.h"
#include "rt_tty.h"
#include <orvane/abi/kd.h>

static int kd_ioctl(int fd, unsigned cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

static void controls(int fd)
{
	int mode = -1;
	int r = kd_ioctl(fd, KDGKBMODE, &mode);
	ut_case("keyboard_mode_unicode", r == 0 && mode == K_UNICODE, "r=%d mode=%d", r, mode);

	struct kbentry e = {0, 30, 0};
	r = kd_ioctl(fd, KDGKBENT, &e);
	ut_case("key_entry_reads_letter_a", r == 0 && e.value == 0x0b61, "r=%d value=%#x", r, e.value);
	e.value = 0x214; /* special function 20: beyond the limit */
	r = kd_ioctl(fd, KDSKBENT, &e);
	ut_case("key_entry_bad_value_refused", r == -1 && errno == EINVAL, "r=%d errno=%d", r, errno);

	static struct kbsentry s;
	s.func = 0;
	r = kd_ioctl(fd, KDGKBSENT, &s);
	ut_case("function_string_f1", r == 0 && strcmp((const char *)s.text, "\033[[A") == 0, "r=%d", r);

	static struct unipair pairs[8];
	struct unimapdesc d = {8, 0, (abi_u32)(unsigned long)pairs};
	r = kd_ioctl(fd, GIO_UNIMAP, &d);
	ut_case("unimap_short_count", r == -1 && errno == ENOMEM && d.count == 303 && pairs[1].unicode == 0x20,
		"r=%d errno=%d count=%u", r, errno, d.count);
}

#define TTY "/dev/vt_kbd_tty1"

static int keyboard_present(void)
{
	char buf[4096];
	long n = rt_read_file("/proc/bus/input/devices", buf, sizeof(buf) - 1);
	if (n <= 0)
		return 0;
	buf[n] = 0;
	static const char name[] = "QEMU USB Keyboard";
	for (const char *p = buf; *p; p++)
		if (strncmp(p, name, sizeof(name) - 1) == 0)
			return 1;
	return 0;
}

int main(void)
{
	ut_begin("vt_kbd_test");
	rt_tty_mkdir("/proc", 0555);
	rt_tty_mount("proc", "/proc", "proc");
	unlink(TTY);
	int made = rt_tty_mknod(TTY, S_IFCHR | 0600, USER_MKDEV(4, 1)) == 0;
	int fd = made ? open(TTY, O_RDWR | O_NONBLOCK, 0) : -1;
	ut_case("open_console_terminal", fd >= 0, "made=%d fd=%d errno=%d", made, fd, errno);
	if (fd >= 0)
		controls(fd);

	int present = 0;
	for (int i = 0; i < 200 && !(present = keyboard_present()); i++) {
		struct timespec t = {0, 50 * 1000 * 1000};
		nanosleep(&t, 0);
	}
	ut_case("keyboard_present", present, "no QEMU USB Keyboard in /proc/bus/input/devices");
	printf("vt_kbd: ready\n");

	char line[64];
	long got = 0;
	for (int i = 0; fd >= 0 && i < 300 && got == 0; i++) {
		long n = read(fd, line, sizeof(line) - 1);
		if (n > 0)
			got = n;
		else {
			struct timespec t = {0, 50 * 1000 * 1000};
			nanosleep(&t, 0);
		}
	}
	line[got > 0 ? got : 0] = 0;
	ut_case("typed_line_arrives", got == 4 && memcmp(line, "hiA\n", 4) == 0, "got %ld bytes: %s", got, line);
	ut_finish();
	return 0;
}
