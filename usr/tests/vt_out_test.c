/* Console output through /dev/tty1: escape sequences written to the
 * terminal move the cursor and set modes, and the console's answers to
 * status queries (cursor position, device attributes, status) come back
 * as terminal input. The cursor report is the window onto the screen:
 * each case writes, asks where the cursor is and compares the answer. */
#include "rt_pty.h"

static int tty_fd = -1;

static void setup(void)
{
	SC2(SYS_mkdir, "/dev", 0755);
	unlink("/dev/tty1");
	int made = rt_mknod("/dev/tty1", S_IFCHR | 0600, USER_MKDEV(4, 1)) == 0;
	tty_fd = open("/dev/tty1", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	struct termios t;
	int ok = tty_fd >= 0 && rt_ioctl(tty_fd, TCGETS, &t) == 0;
	if (ok) {
		/* Raw: no echo of the answers back onto the screen, no output mapping. */
		t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
		t.c_oflag &= ~OPOST;
		t.c_iflag &= ~(ICRNL | IXON);
		t.c_cc[VMIN] = 0;
		t.c_cc[VTIME] = 0;
		ok = rt_ioctl(tty_fd, TCSETS, &t) == 0;
	}
	ut_case("open_tty1_raw", made && ok, "made=%d fd=%d errno=%d", made, tty_fd, errno);
}

/* Writes out, then reads the answer of the length expected. */
static void ask(const char *name, const char *out, const char *answer)
{
	char buf[64];
	long n = write(tty_fd, out, strlen(out));
	int want = (int)strlen(answer);
	int got = rt_read_for(tty_fd, buf, want, 2000);
	int ok = n == (long)strlen(out) && got == want && memcmp(buf, answer, (size_t)want) == 0;
	if (got < 0)
		got = 0;
	buf[got] = 0;
	/* The answer starts with ESC: show it from the next byte. */
	ut_case(name, ok, "wrote=%ld got=%d answer=%s", n, got, got > 1 ? buf + 1 : buf);
	/* Anything left over would shift the next answer. */
	while (read(tty_fd, buf, sizeof(buf)) > 0)
		;
}

/* The kernel's messages went to this console ("console=tty0"): the cursor
 * is no longer at the top. */
static void kernel_messages(void)
{
	char buf[32];
	long n = write(tty_fd, "\033[6n", 4);
	int got = rt_read_for(tty_fd, buf, 6, 2000);
	int row = 0;
	for (int i = 2; i < got && buf[i] >= '0' && buf[i] <= '9'; i++)
		row = row * 10 + (buf[i] - '0');
	ut_case("kernel_messages_on_tty0", n == 4 && got >= 6 && buf[0] == '\033' && row > 1, "got=%d row=%d", got,
		row);
	while (read(tty_fd, buf, sizeof(buf)) > 0)
		;
}

static void cases(void)
{
	char line[128];
	ask("cursor_position", "\033[5;10H\033[6n", "\033[5;10R");
	ask("position_clamped", "\033[99999;99999H\033[6n", "\033[25;80R");
	ask("huge_parameter_clamped", "\033[H\033[4294967296C\033[6n", "\033[1;80R");
	ask("device_attributes", "\033[c", "\033[?6c");
	ask("status", "\033[5n", "\033[0n");
	ask("utf8_one_cell", "\033[H\xc3\xa9\033[6n", "\033[1;2R");
	ask("utf8_interrupted_then_rescanned", "\033[H\xc3" "A\033[6n", "\033[1;3R");
	ask("double_width_two_cells", "\033[H\xe4\xb8\x80\033[6n", "\033[1;3R");
	ask("tab_stop", "\033[H\t\033[6n", "\033[1;9R");
	memcpy(line, "\033[H", 3);
	memcpy(line + 83, "\033[6n", 5);
	memset(line + 3, 'a', 80);
	ask("wrap_pending_at_last_column", line, "\033[1;80R");
	ask("next_character_wraps", "b\033[6n", "\033[2;2R");
	ask("origin_mode_report", "\033[5;10r\033[?6h\033[2;3H\033[6n", "\033[2;3R");
	ask("origin_mode_clamps_to_region", "\033[30;1H\033[6n", "\033[6;1R");
	ask("bad_region_ignored", "\033[?6l\033[r\033[10;5r\033[?6h\033[30;1H\033[6n\033[?6l", "\033[25;1R");
	write(tty_fd, "\033[2;", 4);
	ask("sequence_split_over_writes", "7H\033[6n", "\033[2;7R");
	ask("full_reset_homes", "\033[9;9H\033c\033[6n", "\033[1;1R");
}

int main(void)
{
	ut_begin("vt_out_test");
	setup();
	if (tty_fd >= 0) {
		kernel_messages();
		cases();
	}
	ut_finish();
	return 0;
}
