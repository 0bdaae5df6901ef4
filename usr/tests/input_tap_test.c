/* The input core end to end, over the test image's device "Orvane test
 * input" and its event handler "tap" (tests/target/input_tap.cpp, booted
 * with input_tap.device=1): the device in /proc/bus/input and sysfs, its
 * identity and capabilities by EVIOC requests, events reported through
 * debugfs arriving as records with the core's filtering and autorepeat,
 * events written back reaching the device, keycodes, force feedback with
 * rumble emulated as a sine, grabs, requests and reads of bad lengths
 * refused, and the device unplugged under an open file. */
#include "rt_input.h"

#define CTL "/sys/kernel/debug/input_tap"
#define NAME "Orvane test input"

static int ctl(const char *cmd) { return ks_write_file(CTL, cmd, strlen(cmd)) == (long)strlen(cmd); }

static char logtext[4096];
static const char *ctl_log(void)
{
	long n = ks_read_file(CTL, logtext, sizeof(logtext));
	if (n < 0)
		logtext[0] = 0;
	return logtext;
}

/* Reads records for up to ms into ev; their number. */
static int drain(int fd, struct input_event_record *ev, int max, int ms)
{
	int n = 0;
	while (n < max && rt_input_next(fd, &ev[n], ms) == 1)
		n++;
	return n;
}

/* The events of one type among n (the console keyboard, a handler of
 * every device with keys, may set the LEDs between them). */
static int of_type(const struct input_event_record *ev, int n, unsigned type)
{
	int k = 0;
	for (int i = 0; i < n; i++)
		k += ev[i].type == type;
	return k;
}

static int is(const struct input_event_record *e, unsigned type, unsigned code, int value)
{
	return e->type == type && e->code == code && e->value == value;
}

static void pause_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, 0);
}

int main(void)
{
	static char text[8192];
	struct input_event_record ev[64];
	ut_begin("input_tap_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
		      ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", mounted, "errno=%d", errno);

	int n = rt_input_find(NAME, 5000);
	ut_case("device-listed", n >= 0, "no tap handle for " NAME);
	long len = ks_read_file("/proc/bus/input/devices", text, sizeof(text));
	ut_case("proc-devices", len > 0 && ks_strstr(text, "I: Bus=0019 Vendor=4f52 Product=0001 Version=0100\n"
							    "N: Name=\"" NAME "\"\nP: Phys=input_tap/input0\n") &&
					ks_strstr(text, "B: EV=36001f\n") && ks_strstr(text, "B: LED=3\n"),
		"got '%s'", len > 0 ? text : "");
	len = ks_read_file("/proc/bus/input/handlers", text, sizeof(text));
	ut_case("proc-handlers", len > 0 && ks_strstr(text, "Name=tap Minor=64\n"), "got '%s'", len > 0 ? text : "");
	char path[96];
	snprintf(path, sizeof(path), "/sys/class/input/tap%d/dev", n);
	char want[16];
	snprintf(want, sizeof(want), "13:%d\n", 64 + n);
	ut_case("class-node", ks_file_is(path, want), "%s: errno=%d", path, errno);
	snprintf(path, sizeof(path), "/sys/class/input/tap%d/device/name", n);
	ut_case("sysfs-name", ks_file_is(path, NAME "\n"), "%s: errno=%d", path, errno);
	/* The first device registered since start-up. */
	ut_case("first-is-input0", ks_file_is("/sys/class/input/input0/name", NAME "\n") &&
					   ks_file_is("/sys/class/input/input0/id/vendor", "4f52\n") &&
					   ks_file_is("/sys/class/input/input0/capabilities/led", "3\n"),
		"errno=%d", errno);

	int fd = rt_input_open(n, O_RDWR);
	ut_case("open", fd >= 0, "errno=%d", errno);

	/* Identity and capabilities. */
	struct input_id id;
	char name[64];
	unsigned bits[24];
	int r = rt_ioctl(fd, EVIOCGID, &id);
	ut_case("get-id", r == 0 && id.bustype == 0x19 && id.vendor == 0x4f52 && id.version == 0x100, "r=%d", r);
	r = rt_ioctl(fd, EVIOCGNAME(sizeof(name)), name);
	ut_case("get-name", r == (int)sizeof(NAME) && !strcmp(name, NAME), "r=%d", r);
	memset(name, 'x', sizeof(name));
	r = rt_ioctl(fd, EVIOCGNAME(6), name);
	ut_case("get-name-cut", r == 6 && !memcmp(name, "Orvanex", 7), "r=%d", r);
	r = rt_ioctl(fd, EVIOCGBIT(0, 4), bits);
	ut_case("get-types", r == 4 && bits[0] == 0x36001f, "r=%d bits %x", r, bits[0]);
	memset(bits, 0, sizeof(bits));
	r = rt_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits);
	ut_case("get-keybits", r == 96 && bits[0] == ((1u << 30) | (1u << 31)) && bits[1] == 1u << 16,
		"r=%d %x %x", r, bits[0], bits[1]);

	/* Bad lengths: a short read, a fixed request of another size, an
	 * effect record of 40 bytes, a length of 0. */
	r = (int)read(fd, ev, 8);
	int e1 = errno;
	int r2 = rt_ioctl(fd, EVIOC(EVIOC_READ, 0x02, 4u), &id);
	int e2 = errno;
	struct ff_effect fe;
	memset(&fe, 0, sizeof(fe));
	fe.type = FF_RUMBLE;
	fe.id = -1;
	int r3 = rt_ioctl(fd, EVIOC(EVIOC_WRITE, 0x80, 40u), &fe);
	int e3 = errno;
	int r4 = rt_ioctl(fd, EVIOCGNAME(0), name);
	int e4 = errno;
	int r5 = rt_ioctl(fd, EVIOC(EVIOC_READ, 0x03, 4u), bits);
	int e5 = errno;
	ut_case("bad-lengths-refused", r == -1 && e1 == EINVAL && r2 == -1 && e2 == EINVAL && r3 == -1 &&
					       e3 == EINVAL && r4 == -1 && e4 == EINVAL && r5 == -1 && e5 == EINVAL,
		"read %d/%d gid %d/%d sff %d/%d name0 %d/%d grep4 %d/%d", r, e1, r2, e2, r3, e3, r4, e4, r5, e5);
	r = rt_ioctl(fd, EVIOCGNAME(sizeof(name)), (void *)0x10);
	ut_case("bad-address", r == -1 && errno == EFAULT, "r=%d errno=%d", r, errno);

	/* Events from the device: a duplicate press is dropped, a relative 0
	 * too; the autorepeat of the core repeats a held key. */
	int rep[2] = {0, 0};
	r = rt_ioctl(fd, EVIOCGREP, rep);
	ut_case("get-rep", r == 0 && rep[0] == 250 && rep[1] == 33, "r=%d %d %d", r, rep[0], rep[1]);
	ctl("ev 1 30 1");
	ctl("ev 1 30 1");
	ctl("ev 2 0 0");
	ctl("ev 0 0 0");
	int got = drain(fd, ev, 2, 200);
	ut_case("press-filtered", got == 2 && is(&ev[0], EV_KEY, 30, 1) && is(&ev[1], EV_SYN, SYN_REPORT, 0),
		"got %d (%u %u %d)", got, got ? ev[0].type : 0, got ? ev[0].code : 0, got ? ev[0].value : 0);
	unsigned keys[24];
	memset(keys, 0, sizeof(keys));
	r = rt_ioctl(fd, EVIOCGKEY(sizeof(keys)), keys);
	ut_case("key-state", r == 96 && keys[0] == 1u << 30, "r=%d %x", r, keys[0]);
	pause_ms(400);
	got = drain(fd, ev, 64, 100);
	int repeats = 0, ok = got >= 4;
	for (int i = 0; i + 1 < got; i += 2) {
		ok &= is(&ev[i], EV_KEY, 30, 2) && is(&ev[i + 1], EV_SYN, SYN_REPORT, 1);
		repeats++;
	}
	ut_case("autorepeat", ok && repeats >= 2, "got %d records, %d repeats", got, repeats);
	ctl("ev 1 30 0");
	ctl("ev 0 0 0");
	got = drain(fd, ev, 64, 100);
	int released = got >= 2 && is(&ev[got - 2], EV_KEY, 30, 0) && is(&ev[got - 1], EV_SYN, SYN_REPORT, 0);
	pause_ms(200);
	ut_case("release-stops-repeat", released && drain(fd, ev, 64, 100) == 0, "got %d", got);
	ut_case("times", ev[0].sec > 0 || ev[0].usec > 0, "sec %u usec %u", ev[0].sec, ev[0].usec);

	/* Repeat settings go through the core to the device. */
	ctl("clear");
	int set[2] = {500, 100};
	r = rt_ioctl(fd, EVIOCSREP, set);
	rep[0] = rep[1] = 0;
	int r6 = rt_ioctl(fd, EVIOCGREP, rep);
	ut_case("set-rep", r == 0 && r6 == 0 && rep[0] == 500 && rep[1] == 100 &&
				   ks_strstr(ctl_log(), "dev 20 0 500\ndev 20 1 100\n"),
		"r=%d %d %d log '%s'", r, rep[0], rep[1], logtext);
	drain(fd, ev, 64, 50);

	/* An LED written by the user reaches the device; a second write of
	 * the same state is a duplicate. */
	ctl("clear");
	struct input_event_record out[2] = {{0, 0, EV_LED, 1, 1}, {0, 0, EV_LED, 1, 1}};
	long w = write(fd, out, sizeof(out));
	ut_case("write-led", w == (long)sizeof(out) && !strcmp(ctl_log(), "dev 17 1 1\n"), "w=%ld log '%s'", w,
		logtext);
	w = write(fd, out, 10);
	ut_case("short-write-refused", w == -1 && errno == EINVAL, "w=%ld errno=%d", w, errno);
	drain(fd, ev, 64, 50);

	/* Keycodes through the table. */
	int kc[2] = {1, 0};
	r = rt_ioctl(fd, EVIOCGKEYCODE, kc);
	ut_case("get-keycode", r == 0 && kc[1] == 48, "r=%d code %d", r, kc[1]);
	kc[0] = 1;
	kc[1] = 300;
	r = rt_ioctl(fd, EVIOCSKEYCODE, kc); /* does not fit a byte */
	int e7 = errno;
	kc[0] = 3;
	kc[1] = 31;
	int r7 = rt_ioctl(fd, EVIOCSKEYCODE, kc);
	int e8 = errno;
	ut_case("set-keycode-refused", r == -1 && e7 == EINVAL && r7 == -1 && e8 == EINVAL, "r=%d/%d %d/%d", r, e7,
		r7, e8);
	kc[0] = 1;
	kc[1] = 45;
	r = rt_ioctl(fd, EVIOCSKEYCODE, kc);
	kc[1] = 0;
	r7 = rt_ioctl(fd, EVIOCGKEYCODE, kc);
	ut_case("set-keycode", r == 0 && r7 == 0 && kc[1] == 45, "r=%d r=%d code %d", r, r7, kc[1]);

	/* Force feedback: rumble becomes a sine of period 50 and full
	 * magnitude; playing and the gain pass through EV_FF events. */
	ctl("clear");
	memset(&fe, 0, sizeof(fe));
	fe.type = FF_RUMBLE;
	fe.id = -1;
	r = rt_ioctl(fd, EVIOCSFF, &fe);
	ut_case("upload-rumble", r == 0 && fe.id == 0 && ks_strstr(ctl_log(), "upload 0 0x51 0x5a 50 32767\n"),
		"r=%d id %d log '%s'", r, fe.id, logtext);
	struct input_event_record play[2] = {{0, 0, EV_FF, 0, 1}, {0, 0, EV_FF, FF_GAIN, 0xffff}};
	w = write(fd, play, sizeof(play));
	ut_case("play-and-gain", w == (long)sizeof(play) && ks_strstr(ctl_log(), "play 0 1\n") &&
					 ks_strstr(logtext, "gain 65535\n"),
		"w=%ld log '%s'", w, logtext);
	/* Another file may not erase it; the owner may. */
	int fd2 = rt_input_open(n, O_RDWR);
	r = rt_ioctl(fd2, EVIOCRMFF, (void *)0);
	int e9 = errno;
	r7 = rt_ioctl(fd, EVIOCRMFF, (void *)0);
	ut_case("erase-by-owner", r == -1 && e9 == EACCES && r7 == 0 && ks_strstr(ctl_log(), "play 0 0\nerase 0\n"),
		"r=%d/%d r=%d log '%s'", r, e9, r7, logtext);
	drain(fd, ev, 64, 50);
	drain(fd2, ev, 64, 50);

	/* A grab sends everything to the grabbing file. */
	r = rt_ioctl(fd2, EVIOCGRAB, (void *)1);
	r7 = rt_ioctl(fd, EVIOCGRAB, (void *)1);
	int e10 = errno;
	ctl("ev 2 1 -3");
	int to2 = drain(fd2, ev, 64, 100);
	to2 = of_type(ev, to2, EV_REL);
	int to1 = drain(fd, ev, 64, 100);
	to1 = of_type(ev, to1, EV_REL);
	ut_case("grab", r == 0 && r7 == -1 && e10 == EBUSY && to2 == 1 && to1 == 0, "r=%d r=%d/%d to2 %d to1 %d", r,
		r7, e10, to2, to1);
	r = rt_ioctl(fd2, EVIOCGRAB, (void *)0);
	ctl("ev 2 1 -3");
	to2 = drain(fd2, ev, 64, 100);
	to2 = of_type(ev, to2, EV_REL);
	to1 = drain(fd, ev, 64, 100);
	to1 = of_type(ev, to1, EV_REL);
	ut_case("ungrab", r == 0 && to1 == 1 && to2 == 1, "r=%d to1 %d to2 %d", r, to1, to2);
	close(fd2);

	/* The device goes while the file is open: reads end, requests fail. */
	ctl("ev 1 31 1");
	ctl("unplug");
	got = drain(fd, ev, 64, 200);
	int released31 = got >= 2 && is(&ev[got - 2], EV_KEY, 31, 0) && is(&ev[got - 1], EV_SYN, SYN_REPORT, 1);
	r = (int)read(fd, ev, sizeof(ev[0]));
	int e11 = errno;
	r7 = rt_ioctl(fd, EVIOCGID, &id);
	int e12 = errno;
	ut_case("unplugged", released31 && r == -1 && e11 == ENODEV && r7 == -1 && e12 == ENODEV,
		"got %d read %d/%d ioctl %d/%d", got, r, e11, r7, e12);
	close(fd);
	ut_case("plug-again", ctl("plug") && rt_input_find(NAME, 2000) >= 0, "errno=%d", errno);
	return ut_end();
}
