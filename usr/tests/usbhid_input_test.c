/* QEMU's USB keyboard, mouse and tablet as input devices: bound by the USB
 * HID transport, mapped by the HID core's input mapping and read through
 * the test image's event handler "tap". The host's monitor types "a",
 * moves the mouse and presses its button once this prints
 * "usbhid_input: ready", then points and clicks the tablet after
 * "usbhid_input: tablet"; the events must be those keys, relative motions,
 * buttons and absolute positions. The HID debug files show each device's parsed report. */
#include "rt_input.h"

#define KBD "QEMU QEMU USB Keyboard"
#define MOUSE "QEMU QEMU USB Mouse"
#define TABLET "QEMU QEMU USB Tablet"
#define HIDDBG "/sys/kernel/debug/hid"

struct dev {
	const char *name;
	int fd;
	struct input_event_record ev[128];
	int n;
};

static struct dev devs[3];
static const char *const names[3] = {KBD, MOUSE, TABLET};

static int bit(const abi_u32 *map, unsigned n) { return (map[n / 32] >> (n % 32)) & 1; }

/* Reads every device's records for ms, printing them. */
static void collect(long ms)
{
	for (long waited = 0; waited < ms; waited += 50) {
		for (int i = 0; i < 3; i++) {
			struct dev *d = &devs[i];
			struct input_event_record rec;
			while (d->fd >= 0 && d->n < 128 && rt_input_next(d->fd, &rec, 0) == 1) {
				d->ev[d->n++] = rec;
				if (rec.type)
					printf("usbhid_input: %s: type %u code %u value %d\n", d->name, rec.type, rec.code,
					       rec.value);
			}
		}
		struct timespec t = {0, 50 * 1000 * 1000};
		nanosleep(&t, 0);
	}
}

static int seen(struct dev *d, unsigned type, unsigned code, int value)
{
	for (int i = 0; i < d->n; i++)
		if (d->ev[i].type == type && d->ev[i].code == code && d->ev[i].value == value)
			return 1;
	return 0;
}

static int seen_code(struct dev *d, unsigned type, unsigned code)
{
	for (int i = 0; i < d->n; i++)
		if (d->ev[i].type == type && d->ev[i].code == code)
			return 1;
	return 0;
}

/* The debug directory of the HID device whose rdesc starts with prefix. */
static char dirname[64];
static void find_dir(const char *name, void *data)
{
	const char *prefix = data;
	static char text[8192];
	char path[128];
	if (name[0] == '.')
		return;
	snprintf(path, sizeof(path), HIDDBG "/%s/rdesc", name);
	long n = ks_read_file(path, text, sizeof(text));
	if (n > 0 && !strncmp(text, prefix, strlen(prefix)))
		snprintf(dirname, sizeof(dirname), "%s", name);
}

int main(void)
{
	ut_begin("usbhid_input");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
		      ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", mounted, "errno=%d", errno);

	for (int i = 0; i < 3; i++) {
		struct dev *d = &devs[i];
		d->name = names[i];
		int n = rt_input_find(d->name, 15000);
		d->fd = n >= 0 ? rt_input_open(n, O_RDONLY) : -1;
		char c[32];
		snprintf(c, sizeof(c), "found-%d", i);
		ut_case(c, d->fd >= 0, "%s: tap %d errno %d", d->name, n, errno);
		struct input_id id = {0};
		abi_u32 ev[1] = {0}, keys[24] = {0}, rel[1] = {0}, abs[2] = {0};
		if (d->fd >= 0) {
			rt_ioctl(d->fd, EVIOCGID, &id);
			rt_ioctl(d->fd, EVIOCGBIT(0, sizeof(ev)), ev);
			rt_ioctl(d->fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys);
			rt_ioctl(d->fd, EVIOCGBIT(EV_REL, sizeof(rel)), rel);
			rt_ioctl(d->fd, EVIOCGBIT(EV_ABS, sizeof(abs)), abs);
		}
		printf("usbhid_input: %s: bus %04x vendor %04x product %04x types %08x\n", d->name, id.bustype,
		       id.vendor, id.product, ev[0]);
		int ok = id.bustype == 3 && id.vendor == 0x0627 && bit(ev, EV_KEY);
		if (i == 0) /* letters, autorepeat, LEDs and scan codes */
			ok = ok && bit(keys, 30) && bit(ev, EV_REP) && bit(ev, EV_LED) && bit(ev, EV_MSC);
		else if (i == 1) /* left button, X, Y, wheel */
			ok = ok && bit(keys, 0x110) && bit(ev, EV_REL) && bit(rel, 0) && bit(rel, 1) && bit(rel, 8);
		else
			ok = ok && bit(keys, 0x110) && bit(ev, EV_ABS) && bit(abs, 0) && bit(abs, 1);
		snprintf(c, sizeof(c), "caps-%d", i);
		ut_case(c, ok, "%s: types %08x", d->name, ev[0]);
	}

	/* The parsed reports: the descriptor's bytes, then the reports with
	 * their fields and the input mapping of each usage. */
	static char text[16384];
	const char *kbd_rdesc = "05 01 09 06 a1 01 ";
	dirname[0] = 0;
	ks_list(HIDDBG, find_dir, (void *)kbd_rdesc);
	char path[128];
	snprintf(path, sizeof(path), HIDDBG "/%s/rdesc", dirname);
	long len = dirname[0] ? ks_read_file(path, text, sizeof(text)) : -1;
	ut_case("debug-rdesc",
		len > 0 && ks_strstr(text, "INPUT[INPUT]") && ks_strstr(text, "OUTPUT[OUTPUT]") &&
			ks_strstr(text, "Report Size(1)") && ks_strstr(text, " ---> "),
		"dir '%s' len %ld", dirname, len);
	if (len > 0)
		printf("usbhid_input: %s\n", dirname);

	printf("usbhid_input: ready\n");
	collect(4000);
	struct dev *kbd = &devs[0], *mouse = &devs[1], *tablet = &devs[2];
	ut_case("key-a", seen(kbd, EV_KEY, 30, 1) && seen(kbd, EV_KEY, 30, 0) && seen(kbd, EV_MSC, 4, 0x70004),
		"%d events", kbd->n);
	ut_case("mouse-motion", seen(mouse, EV_REL, 0, 10) && seen(mouse, EV_REL, 1, -5), "%d events", mouse->n);
	ut_case("mouse-button", seen(mouse, EV_KEY, 0x110, 1) && seen(mouse, EV_KEY, 0x110, 0), "%d events",
		mouse->n);
	ut_case("no-motion-on-the-keyboard", !seen_code(kbd, EV_REL, 0), "%d events", kbd->n);

	printf("usbhid_input: tablet\n");
	collect(4000);
	ut_case("tablet-position", seen(tablet, EV_ABS, 0, 16384) && seen(tablet, EV_ABS, 1, 8192), "%d events",
		tablet->n);
	ut_case("tablet-button", seen(tablet, EV_KEY, 0x110, 1) && seen(tablet, EV_KEY, 0x110, 0), "%d events",
		tablet->n);
	ut_finish();
}
