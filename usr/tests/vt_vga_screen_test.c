/* The VGA console on the board's adapter: the console driver bound, a font
 * loaded into the adapter and read back (bad ones refused without harm),
 * the interpreter /bin/osh run on tty1 with a command typed into the
 * terminal's input, and its prompt, command and output read back from
 * /dev/vcs1 and /dev/vcsa1. Then "vt_vga: screen ready", for the runner to
 * read the adapter's own picture. Then, once QEMU's USB keyboard is bound
 * to the console keyboard, "vt_vga: keyboard ready": the runner types a
 * second command on it, key by key, the program finds it and its output
 * in /dev/vcs1 and says "vt_vga: typed command shown" for a second picture.
 *
 * The font's glyphs carry their own code: scan line 4 holds the code's
 * bits and line 5 their complement, every other line is empty (the
 * underline cursor takes lines 13 and 14). scripts/guest-test.py decodes
 * the picture with the same rule. */
#include "rt.h"
#include "rt_vt.h"
#include "rt_proc.h"
#include "rt_sig.h"
#include "rt_ksysfs.h"
#include <orvane/abi/termios.h>

#define FONT_GLYPHS 256
#define FONT_CELL 32 /* bytes per glyph in the font format */
#define MARK "screen-mark-4711"
#define PROMPT "osh:/# "
#define COMMAND "echo " MARK
#define KEY_MARK "kbd-mark-3690" /* what tests/guest/vt_vga_screen.test types */
#define KEYBOARD "QEMU QEMU USB Keyboard"

static unsigned char font[2 * FONT_GLYPHS * FONT_CELL], back[FONT_GLYPHS * FONT_CELL];

static int node(const char *path, unsigned major, unsigned minor)
{
	unlink(path);
	return rt_vt_mknod(path, S_IFCHR | 0600, USER_MKDEV(major, minor));
}

static int read_file(const char *path, char *buf, int n)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -errno;
	int got = 0;
	while (got < n) {
		long r = read(fd, buf + got, (size_t)(n - got));
		if (r <= 0)
			break;
		got += (int)r;
	}
	close(fd);
	return got;
}

/* Kernel messages (the USB keyboard turning up, say) go to console 2:
 * tty1's rows stay the shell's. */
static int kmsg_to_tty2(void)
{
	if (node("/dev/tty2", RT_VT_TTY_MAJOR, 2))
		return -1;
	int fd = open("/dev/tty2", O_RDWR | O_NOCTTY, 0);
	if (fd < 0)
		return -1;
	char arg[2] = {TIOCL_SETKMSGREDIRECT, 2};
	int r = rt_vt_ioctl(fd, TIOCLINUX, (unsigned long)arg);
	close(fd);
	return r;
}

static void setup(void)
{
	SC2(SYS_mkdir, "/sys", 0755);
	int ok = SC6(SYS_mount, "sysfs", "/sys", "sysfs", 0, 0, 0) == 0;
	ks_mkdir("/proc", 0555);
	ok = ok && ks_mount("proc", "/proc", "proc") == 0;
	ok = ok && node("/dev/tty1", RT_VT_TTY_MAJOR, 1) == 0 && node("/dev/vcs1", VCS_MAJOR, 1) == 0 &&
	     node("/dev/vcsa1", VCS_MAJOR, VCS_ATTR_MINOR + 1) == 0 && kmsg_to_tty2() == 0;
	ut_case("setup", ok, "errno=%d", errno);
	char name[64];
	int n = read_file("/sys/class/vtconsole/vtcon0/name", name, sizeof(name) - 1);
	name[n > 0 ? n : 0] = 0;
	ut_case("vga_console_bound", !strcmp(name, "(S) VGA+\n"), "%d '%s'", n, name);
}

static int font_op(int fd, unsigned op, unsigned width, unsigned height, unsigned count, void *data)
{
	struct console_font_op f = {op, 0, width, height, count, (unsigned)(unsigned long)data};
	return rt_vt_ioctl(fd, KDFONTOP, (unsigned long)&f) ? -errno : 0;
}

static int font_reads_back(int fd)
{
	memset(back, 0xee, sizeof(back));
	return font_op(fd, KD_FONT_OP_GET, 8, 32, FONT_GLYPHS, back) == 0 && !memcmp(back, font, sizeof(back));
}

static void fonts(int fd)
{
	for (int c = 0; c < FONT_GLYPHS; c++) {
		font[c * FONT_CELL + 4] = (unsigned char)c;
		font[c * FONT_CELL + 5] = (unsigned char)~c;
	}
	int r = font_op(fd, KD_FONT_OP_SET, 8, 16, FONT_GLYPHS, font);
	ut_case("font_set_and_read_back", r == 0 && font_reads_back(fd), "set %d", r);
	/* What the adapter cannot show is refused, and the loaded font stays. */
	static const struct {
		unsigned width, height, count;
	} bad[] = {{9, 16, 256}, {8, 16, 300}, {8, 33, 256}};
	int refused = 1;
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		r = font_op(fd, KD_FONT_OP_SET, bad[i].width, bad[i].height, bad[i].count, font);
		if (r != -EINVAL) {
			ut_case("bad_fonts_refused", 0, "%ux%u x%u: %d", bad[i].width, bad[i].height, bad[i].count, r);
			refused = 0;
		}
	}
	if (refused)
		ut_case("bad_fonts_refused", font_reads_back(fd), "the loaded font changed");
}

/* The interpreter on tty1 as its controlling terminal. */
static int start_shell(void)
{
	int pid = fork();
	if (pid)
		return pid;
	setsid();
	int fd = open("/dev/tty1", O_RDWR, 0);
	if (fd < 0 || rt_vt_ioctl(fd, TIOCSCTTY, 0))
		_exit(111);
	for (int i = 0; i < 3; i++)
		SC2(SYS_dup2, fd, i);
	if (fd > 2)
		close(fd);
	char *argv[] = {"osh", NULL}, *envp[] = {NULL};
	execve("/bin/osh", argv, envp);
	_exit(112);
}

static char screen[25 * 80 + 1];

/* Row `row` of the last screen read, without its trailing blanks, for a
 * case's message. */
static const char *row_text(int row)
{
	static char rows[25][81];
	char *r = rows[row];
	memcpy(r, screen + row * 80, 80);
	int n = 80;
	while (n > 0 && (r[n - 1] == ' ' || !r[n - 1]))
		n--;
	r[n] = 0;
	return r;
}

/* Waits until row `row` of /dev/vcs1 begins with text. */
static int row_shows(int row, const char *text)
{
	for (int t = 0; t < 2000; t++) {
		int n = read_file("/dev/vcs1", screen, 25 * 80);
		if (n == 25 * 80 && !memcmp(screen + row * 80, text, strlen(text)))
			return 1;
		msleep(10);
	}
	return 0;
}

static void shell(int fd)
{
	/* A clear screen puts the prompt on the first row. No key repeats:
	 * on a loaded host a typed key's release may come late. */
	static const char clear[] = "\033[?8l\033[H\033[2J";
	long w = write(fd, clear, sizeof(clear) - 1);
	int pid = start_shell();
	int prompt = row_shows(0, PROMPT);
	ut_case("prompt_on_tty1", w == (long)sizeof(clear) - 1 && pid > 0 && prompt, "w=%ld pid=%d row0 '%s'", w,
		pid, row_text(0));
	static const char typed[] = COMMAND "\n";
	int sti = 0;
	for (const char *p = typed; *p; p++)
		sti |= rt_vt_ioctl(fd, TIOCSTI, (unsigned long)p);
	int cmd = row_shows(0, PROMPT COMMAND);
	int out = cmd && row_shows(1, MARK " ");
	int next = out && row_shows(2, PROMPT);
	ut_case("command_and_output_in_vcs1", !sti && cmd && out && next, "sti %d rows '%s' '%s' '%s'", sti,
		row_text(0), row_text(1), row_text(2));
	/* The output's first cell in the default colours, and the cursor
	 * after the new prompt. */
	unsigned char a[4 + 2 * 80 * 25];
	int n = read_file("/dev/vcsa1", (char *)a, sizeof(a));
	const unsigned char *cell = a + 4 + 2 * 80;
	ut_case("vcsa1_cell_and_cursor", n == (int)sizeof(a) && a[0] == 25 && a[1] == 80 && a[2] == 7 && a[3] == 2 &&
		cell[0] == 0x07 && cell[1] == MARK[0], "n=%d header %u %u %u %u cell %02x %02x", n, a[0], a[1], a[2],
		a[3], cell[0], cell[1]);
}

/* Whether the keyboard's entry in /proc/bus/input/devices lists the
 * console keyboard's handler, waiting up to 20 s for the bus to find it. */
static int keyboard_bound(void)
{
	static char text[8192];
	for (int t = 0; t < 200; t++) {
		const char *p = ks_read_file("/proc/bus/input/devices", text, sizeof(text)) > 0 ?
			ks_strstr(text, "N: Name=\"" KEYBOARD "\"\n") : 0;
		const char *h = p ? ks_strstr(p, "H: Handlers=") : 0;
		const char *end = h ? ks_strstr(h, "\n") : 0;
		const char *k = end ? ks_strstr(h, "kbd") : 0;
		if (k && k < end && (k[3] == ' ' || k[3] == '\n'))
			return 1;
		msleep(100);
	}
	return 0;
}

/* The runner types the command on the keyboard after the ready line; the
 * shell echoes it after the prompt on row 2 and answers below. */
static void keyboard(void)
{
	int bound = keyboard_bound();
	ut_case("keyboard_bound_to_console", bound, "no kbd handler on \"" KEYBOARD "\"");
	if (!bound)
		return;
	printf("vt_vga: keyboard ready\n");
	int cmd = row_shows(2, PROMPT "echo " KEY_MARK);
	int out = cmd && row_shows(3, KEY_MARK " ");
	int next = out && row_shows(4, PROMPT);
	ut_case("typed_command_and_output_in_vcs1", cmd && out && next, "rows '%s' '%s' '%s'",
		row_text(2), row_text(3), row_text(4));
	if (next)
		printf("vt_vga: typed command shown\n");
}

int main(void)
{
	ut_begin("vt_vga");
	setup();
	int fd = open("/dev/tty1", O_RDWR | O_NOCTTY, 0);
	ut_case("open_tty1", fd >= 0, "errno=%d", errno);
	if (fd >= 0) {
		fonts(fd);
		shell(fd);
	}
	printf("vt_vga: screen ready\n");
	if (fd >= 0)
		keyboard();
	ut_finish();
}
