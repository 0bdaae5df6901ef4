/* The virtual terminals from user space: switching with VT_ACTIVATE and
 * VT_WAITACTIVE, the state and open queries, bad console numbers, and the
 * screen-memory devices showing what was written to tty1. */
#include "rt.h"
#include "rt_vt.h"

static int node(const char *path, unsigned major, unsigned minor)
{
	unlink(path);
	return rt_vt_mknod(path, S_IFCHR | 0600, USER_MKDEV(major, minor));
}

static int open_node(const char *path, unsigned major, unsigned minor, int flags)
{
	if (node(path, major, minor))
		return -1;
	return open(path, flags, 0);
}

static int foreground(int fd)
{
	struct vt_stat st = {0, 0xbeef, 0};
	if (rt_vt_ioctl(fd, VT_GETSTATE, (unsigned long)&st))
		return -1;
	/* The signal field is not written. */
	return st.v_signal == 0xbeef ? st.v_active : -2;
}

static void switching(int fd)
{
	int r0 = rt_vt_ioctl(fd, VT_ACTIVATE, 0);
	int e0 = errno;
	int r64 = rt_vt_ioctl(fd, VT_ACTIVATE, 64);
	int e64 = errno;
	ut_case("activate_bad_numbers", r0 < 0 && e0 == ENXIO && r64 < 0 && e64 == ENXIO, "r0=%d/%d r64=%d/%d", r0,
		e0, r64, e64);

	int fg0 = foreground(fd);
	int a = rt_vt_ioctl(fd, VT_ACTIVATE, 2);
	int w = a ? -1 : rt_vt_ioctl(fd, VT_WAITACTIVE, 2);
	int fg2 = foreground(fd);
	/* Already in the foreground: returns at once. */
	int again = rt_vt_ioctl(fd, VT_WAITACTIVE, 2);
	ut_case("activate_and_wait", fg0 == 1 && a == 0 && w == 0 && fg2 == 2 && again == 0,
		"fg0=%d a=%d w=%d fg2=%d again=%d errno=%d", fg0, a, w, fg2, again, errno);

	/* The foreground console cannot be freed; console 2 is busy while
	 * in front, free once console 1 is back. */
	int busy = rt_vt_ioctl(fd, VT_DISALLOCATE, 2);
	int ebusy = errno;
	int back = rt_vt_ioctl(fd, VT_ACTIVATE, 1);
	int wb = back ? -1 : rt_vt_ioctl(fd, VT_WAITACTIVE, 1);
	int freed = rt_vt_ioctl(fd, VT_DISALLOCATE, 2);
	ut_case("disallocate", busy < 0 && ebusy == EBUSY && back == 0 && wb == 0 && freed == 0 && foreground(fd) == 1,
		"busy=%d/%d back=%d wb=%d freed=%d errno=%d", busy, ebusy, back, wb, freed, errno);

	int q = 0;
	int rq = rt_vt_ioctl(fd, VT_OPENQRY, (unsigned long)&q);
	/* tty1 is open here; the first closed one is 2. */
	ut_case("openqry", rq == 0 && q == 2, "r=%d q=%d", rq, q);

	int mode = -1;
	int gm = rt_vt_ioctl(fd, KDGETMODE, (unsigned long)&mode);
	int bad = rt_vt_ioctl(fd, KDSETMODE, 7);
	int ebad = errno;
	ut_case("display_mode", gm == 0 && mode == KD_TEXT && bad < 0 && ebad == EINVAL, "gm=%d mode=%d bad=%d/%d", gm,
		mode, bad, ebad);
}

static void screen_memory(int tty)
{
	static const char text[] = "\033[H\033[2Jvcs sees this";
	long wr = write(tty, text, sizeof(text) - 1);

	char buf[96];
	int fd = open_node("/dev/vcs1", VCS_MAJOR, 1, O_RDONLY);
	long n = fd >= 0 ? read(fd, buf, 80) : -1;
	int same = n == 80 && memcmp(buf, "vcs sees this", 13) == 0 && buf[13] == ' ' && buf[79] == ' ';
	ut_case("vcs1_shows_tty1", wr == (long)sizeof(text) - 1 && same, "wr=%ld fd=%d n=%ld buf=%.20s", wr, fd, n,
		n > 0 ? buf : "");
	long end = fd >= 0 ? lseek(fd, 0, 2) : -1;
	long past = fd >= 0 ? lseek(fd, end + 1, 0) : 0;
	int epast = errno;
	ut_case("vcs1_size_and_seek_past", end == 80 * 25 && past < 0 && epast == EINVAL, "end=%ld past=%ld errno=%d",
		end, past, epast);
	if (fd >= 0)
		close(fd);

	fd = open_node("/dev/vcsa1", VCS_MAJOR, VCS_ATTR_MINOR + 1, O_RDWR);
	unsigned char a[8];
	n = fd >= 0 ? read(fd, a, 6) : -1;
	ut_case("vcsa1_header_and_cell", n == 6 && a[0] == 25 && a[1] == 80 && a[2] == 13 && a[3] == 0 && a[4] == 0x07 &&
		a[5] == 'v', "n=%ld %u %u %u %u %02x %02x", n, a[0], a[1], a[2], a[3], a[4], a[5]);
	/* Write two cells at cell 0, then read the characters back. */
	static const unsigned char cells[] = {0x07, 'H', 0x07, 'i'};
	long w = fd >= 0 ? (lseek(fd, 4, 0) == 4 ? write(fd, cells, 4) : -1) : -1;
	if (fd >= 0)
		close(fd);
	fd = open_node("/dev/vcs1", VCS_MAJOR, 1, O_RDONLY);
	n = fd >= 0 ? read(fd, buf, 4) : -1;
	ut_case("vcsa1_write_cells", w == 4 && n == 4 && memcmp(buf, "His ", 4) == 0, "w=%ld n=%ld buf=%.4s", w, n,
		n > 0 ? buf : "");
	if (fd >= 0)
		close(fd);

	fd = open_node("/dev/vcs9", VCS_MAJOR, 9, O_RDONLY);
	int efd = errno;
	ut_case("vcs_of_missing_console", fd < 0 && efd == ENXIO, "fd=%d errno=%d", fd, efd);
	if (fd >= 0)
		close(fd);
}

int main(void)
{
	ut_begin("vt_switch_test");
	int tty = open_node("/dev/tty1", RT_VT_TTY_MAJOR, 1, O_RDWR);
	ut_case("open_tty1", tty >= 0, "fd=%d errno=%d", tty, errno);
	if (tty >= 0) {
		screen_memory(tty);
		switching(tty);
		close(tty);
	}
	return ut_end();
}
