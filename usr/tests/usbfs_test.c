/* usbfs from user space: the tree mounted on /proc/bus/usb, its devices
 * list, each device's descriptors compared between usbfs, the raw sysfs
 * file, the sysfs attributes, the devices list and a control request; on
 * the storage stick a Bulk-only INQUIRY (command, data, status) seen by
 * the URB monitor's text file; then the stick is unplugged under its open
 * file and the keyboard under an interrupt URB in flight (the test's
 * monitor takes them away when this program says so), the stick is
 * plugged in again, and the new device must answer. */
#include "rt_dir.h"
#include "rt_sig.h"
#include "rt_usb.h"

static char text[8192];
static unsigned char desc[4096], raw[4096];
static char line[512];

#define SYSDEV "/s/bus/usb/devices/"

/* What one device turned out to be. */
struct usb_seen {
	unsigned bus, dev, vid, pid;
	int agree, has_bulk, keyboard;
	unsigned int_in; /* the first interrupt IN endpoint */
	struct bulk_pair bp;
	char path[40];
};

static unsigned attr(const char *name, const char *file, int hex)
{
	char p[96], v[32];
	snprintf(p, sizeof(p), SYSDEV "%s/%s", name, file);
	long n = ks_read_file(p, v, sizeof(v) - 1);
	if (n <= 0)
		return ~0u;
	unsigned x = 0;
	for (long i = 0; i < n && v[i] != '\n'; i++) {
		int d = v[i] >= '0' && v[i] <= '9' ? v[i] - '0' : v[i] >= 'a' && v[i] <= 'f' ? v[i] - 'a' + 10 : 99;
		if (d >= (hex ? 16 : 10))
			return ~0u;
		x = x * (hex ? 16 : 10) + (unsigned)d;
	}
	return x;
}

/* The devices list's block of bus/dev: from its T: line to the next. */
static const char *block_of(unsigned bus, unsigned dev, const char **end)
{
	char bus_s[16], dev_s[16];
	snprintf(bus_s, sizeof(bus_s), "Bus=%02u ", bus);
	snprintf(dev_s, sizeof(dev_s), "Dev#=%3u ", dev);
	for (const char *t = ks_strstr(text, "T:  "); t; t = ks_strstr(t + 1, "T:  ")) {
		const char *eol = strchr(t, '\n');
		const char *b = ks_strstr(t, bus_s), *d = ks_strstr(t, dev_s);
		if (b && d && eol && b < eol && d < eol) {
			*end = ks_strstr(t + 1, "T:  ");
			if (!*end)
				*end = t + strlen(t);
			return t;
		}
	}
	return 0;
}

/* Both parts on one line of the block, the second after the first. */
static int listed(const char *blk, const char *end, const char *first, const char *second)
{
	for (const char *p = blk; (p = usb_in_block(p, end, first)) != 0; p++) {
		const char *eol = strchr(p, '\n');
		const char *q = second ? ks_strstr(p, second) : p;
		if (q && (!eol || q < eol))
			return 1;
	}
	printf("usbfs_test: not listed: \"%s\" \"%s\"\n", first, second ? second : "");
	return 0;
}

/* The raw descriptors against the devices list's lines of the device. */
static int list_agrees(unsigned bus, unsigned dev, const unsigned char *r, long len)
{
	const char *end = 0, *blk = block_of(bus, dev, &end);
	char a[96], b[96];
	if (!blk) {
		printf("usbfs_test: bus %u dev %u not in the devices list\n", bus, dev);
		return 0;
	}
	int ok = 1;
	snprintf(a, sizeof(a), "D:  Ver=%2x.%02x Cls=%02x(", r[3], r[2], r[4]);
	snprintf(b, sizeof(b), " Sub=%02x Prot=%02x MxPS=%2d #Cfgs=%3d", r[5], r[6], r[7], r[17]);
	ok &= listed(blk, end, a, b);
	snprintf(a, sizeof(a), "P:  Vendor=%02x%02x ProdID=%02x%02x Rev=%2x.%02x\n", r[9], r[8], r[11], r[10], r[13],
		 r[12]);
	ok &= listed(blk, end, a, 0);
	for (long i = 18; i + 2 <= len && r[i] >= 2; i += r[i]) {
		const unsigned char *d = r + i;
		if (d[1] == 2 && d[0] >= 9) {
			snprintf(a, sizeof(a), " #Ifs=%2d Cfg#=%2d Atr=%02x MxPwr=%3dmA\n", d[4], d[5], d[7], d[8] * 2);
			ok &= listed(blk, end, a, 0);
		} else if (d[1] == 4 && d[0] >= 9) {
			snprintf(a, sizeof(a), " If#=%2d Alt=%2d #EPs=%2d Cls=%02x(", d[2], d[3], d[4], d[5]);
			snprintf(b, sizeof(b), " Sub=%02x Prot=%02x Driver=", d[6], d[7]);
			ok &= listed(blk, end, a, b);
		} else if (d[1] == 5 && d[0] >= 7) {
			snprintf(a, sizeof(a), "E:  Ad=%02x(%c) Atr=%02x(", d[2], d[2] & 0x80 ? 'I' : 'O', d[3]);
			snprintf(b, sizeof(b), " MxPS=%4d Ivl=", (d[4] | d[5] << 8) & 0x7ff);
			ok &= listed(blk, end, a, b);
		}
	}
	return ok;
}

/* One device of sysfs in all its views; whether they agree. */
static int check_device(const char *name, struct usb_seen *s)
{
	char p[96];
	memset(s, 0, sizeof(*s));
	s->bus = attr(name, "busnum", 0);
	s->dev = attr(name, "devnum", 0);
	snprintf(p, sizeof(p), SYSDEV "%s/descriptors", name);
	long rlen = ks_read_file(p, (char *)raw, sizeof(raw));
	snprintf(s->path, sizeof(s->path), "/proc/bus/usb/%03u/%03u", s->bus, s->dev);
	int fd = open(s->path, O_RDWR, 0);
	long flen = fd >= 0 ? read(fd, desc, sizeof(desc)) : -1;
	if (rlen < 18 || raw[0] != 18 || raw[1] != 1) {
		printf("usbfs_test: %s: raw descriptors %ld\n", name, rlen);
		if (fd >= 0)
			close(fd);
		return 0;
	}
	s->vid = raw[8] | raw[9] << 8;
	s->pid = raw[10] | raw[11] << 8;
	int fs_same = usb_same_descriptors(desc, flen, raw, rlen);
	int attrs = attr(name, "idVendor", 1) == s->vid && attr(name, "idProduct", 1) == s->pid &&
		    attr(name, "bcdDevice", 1) == (unsigned)(raw[12] | raw[13] << 8) &&
		    attr(name, "bDeviceClass", 1) == raw[4] && attr(name, "bMaxPacketSize0", 0) == raw[7] &&
		    attr(name, "bNumConfigurations", 0) == raw[17];
	int list = list_agrees(s->bus, s->dev, raw, rlen);
	for (long i = 18; i + 7 <= rlen && raw[i] >= 2 && !s->int_in; i += raw[i])
		if (raw[i + 1] == 5 && (raw[i + 3] & 3) == 3 && (raw[i + 2] & 0x80))
			s->int_in = raw[i + 2];

	/* GET_DESCRIPTOR(device) on ep0 gives the wire bytes of sysfs. */
	unsigned char dd[18];
	struct usbfs_ctrl_request c = {0x80, 6, 0x0100, 0, 18, 1000, (abi_u32)(unsigned long)dd};
	int ctrl = fd >= 0 && usb_ioctl(fd, USBDEVFS_CONTROL, &c) == 18 && !memcmp(dd, raw, 18);
	struct usbfs_connect_info ci;
	int conn = fd >= 0 && usb_ioctl(fd, USBDEVFS_CONNECTINFO, &ci) == 0 && ci.devnum == s->dev;
	if (fd >= 0)
		close(fd);
	s->has_bulk = usb_find_bulk(raw + 18, rlen - 18, &s->bp);

	/* What QEMU's device is, from its first interface. */
	const char *kind = raw[4] == 9 ? "hub" : "device";
	if (rlen >= 18 + 9 + 9 && raw[18 + 9 + 1] == 4) {
		const unsigned char *i = raw + 18 + 9;
		s->keyboard = i[5] == 3 && i[7] == 1;
		if (s->keyboard)
			kind = "keyboard";
		else if (i[5] == 3 && i[7] == 2)
			kind = "mouse";
		else if (i[5] == 8)
			kind = "storage";
	}
	s->agree = fs_same && attrs && list && ctrl && conn;
	printf("usbfs_test: %s: %s %04x:%04x class %u %s, %ld bytes: usbfs %s, attributes %s, list %s, "
	       "control %s, address %s\n",
	       name, s->path, s->vid, s->pid, raw[4], kind, rlen, fs_same ? "same" : "DIFFERENT",
	       attrs ? "same" : "DIFFERENT", list ? "same" : "DIFFERENT", ctrl ? "same" : "DIFFERENT",
	       conn ? "same" : "DIFFERENT");
	return s->agree;
}

/* Every device of sysfs; the stick (the last device with a storage
 * interface whose number is not old_dev) in *stick, a keyboard in *kbd. */
static int check_all(struct usb_seen *stick, struct usb_seen *kbd, unsigned old_dev, int *count)
{
	char names[512];
	int n = dir_list("/s/bus/usb/devices", names, sizeof(names)), ok = n > 0;
	*count = 0;
	stick->dev = 0;
	kbd->dev = 0;
	for (char *d = names; n > 0 && *d;) {
		char *e = strchr(d, ',');
		if (e)
			*e = 0;
		if (!strchr(d, ':')) {
			struct usb_seen s;
			ok &= check_device(d, &s);
			++*count;
			if (s.has_bulk && s.bp.cls == 8 && s.dev != old_dev)
				*stick = s;
			if (s.keyboard && s.int_in)
				*kbd = s;
		}
		if (!e)
			break;
		d = e + 1;
	}
	return ok;
}

/* Reads the devices list until it has more than the root hubs and has
 * kept its length for two seconds (the hub thread enumerates meanwhile). */
static long settle(int want_stick)
{
	long n = 0;
	int ndev = 0, stable = 0;
	for (int tries = 0; tries < 100 && stable < 10; tries++) {
		msleep(200);
		n = ks_read_file("/proc/bus/usb/devices", text, sizeof(text) - 1);
		text[n > 0 ? n : 0] = 0;
		int count = 0;
		for (const char *p = text; n > 0 && (p = ks_strstr(p, "T:  Bus=")) != 0; p++)
			count++;
		int ready = !want_stick || ks_strstr(text, "Vendor=46f4") != 0;
		stable = count == ndev && count > 1 && ready ? stable + 1 : 0;
		ndev = count;
	}
	return n;
}

/* Prints the queued monitor lines and keeps them in seen; their length. */
static int drain(int fd, char *seen, size_t size)
{
	size_t used = 0;
	for (int n = 0; n < 400; n++) {
		long r = read(fd, line, sizeof(line) - 1);
		if (r <= 0)
			break;
		line[r] = 0;
		printf("usbfs_test: usbmon: %s", line);
		if (used + (size_t)r + 1 < size) {
			memcpy(seen + used, line, (size_t)r + 1);
			used += (size_t)r;
		}
	}
	seen[used] = 0;
	return (int)used;
}

static int mon_has(const char *seen, const char *head, const char *tail)
{
	for (const char *p = seen; (p = ks_strstr(p, head)) != 0; p++) {
		const char *eol = strchr(p, '\n'), *q = ks_strstr(p, tail);
		if (q && eol && q < eol)
			return 1;
	}
	return 0;
}

/* Claims the stick's interface on an open file (a kernel driver let go
 * first) and runs the INQUIRY; 0 or why not. */
static int stick_inquiry(int fd, const struct usb_seen *s, char *vendor)
{
	struct usbfs_ioctl_request dr = {(abi_u32)s->bp.ifnum, USBDEVFS_DISCONNECT, 0};
	usb_ioctl(fd, USBDEVFS_IOCTL, &dr);
	abi_u32 ifn = (abi_u32)s->bp.ifnum;
	if (usb_ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifn))
		return -errno;
	unsigned char answer[36];
	int alen = 0;
	int r = usb_inquiry(fd, &s->bp, answer, &alen);
	if (r == 0 && alen != 36)
		r = -EPROTO;
	if (r == 0) {
		memcpy(vendor, answer + 8, 8);
		vendor[8] = 0;
	}
	return r;
}

static char monitored[16384];

int main(void)
{
	ut_begin("usbfs_test");
	int r = ks_mkdir("/proc", 0555);
	ut_case("proc", (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	r = ks_mount("usbfs", "/proc/bus/usb", "usbfs");
	ut_case("mount", r == 0, "errno=%d", errno);
	ks_mkdir("/s", 0755);
	ks_mkdir("/d", 0755);
	ut_case("sysfs", ks_mount("none", "/s", "sysfs") == 0, "errno=%d", errno);
	ut_case("debugfs", ks_mount("none", "/d", "debugfs") == 0, "errno=%d", errno);

	long n = settle(1);
	ut_case("devices", n > 0 && ks_strstr(text, "T:  Bus=") != 0, "n=%ld", n);
	if (n > 0) {
		write(1, text, (size_t)n);
		if (text[n - 1] != '\n')
			write(1, "\n", 1);
	}
	char buses[256];
	int nb = dir_list("/proc/bus/usb", buses, sizeof(buses));
	ut_case("buses", nb >= 2 && ks_strstr(buses, "devices") != 0, "%d: %s", nb, nb >= 0 ? buses : "");

	struct usb_seen stick, kbd;
	int count = 0;
	ut_case("views-agree", check_all(&stick, &kbd, 0, &count), "");
	ut_case("descriptors", count >= 2, "count=%d", count);
	ut_case("stick", stick.dev != 0, "no storage device");
	if (!stick.dev)
		ut_finish();

	/* The INQUIRY under the monitor of the stick's bus. */
	char mon[48], vendor[9] = "";
	snprintf(mon, sizeof(mon), "/d/usb/usbmon/%uu", stick.bus);
	int mfd = open(mon, O_RDONLY | O_NONBLOCK, 0);
	ut_case("usbmon-open", mfd >= 0, "%s errno=%d", mon, errno);
	if (mfd >= 0)
		drain(mfd, monitored, sizeof(monitored));
	int fd = open(stick.path, O_RDWR, 0);
	printf("usbfs_test: %s: interface %d class %d bulk %02x/%02x\n", stick.path, stick.bp.ifnum, stick.bp.cls,
	       stick.bp.in, stick.bp.out);
	r = fd >= 0 ? stick_inquiry(fd, &stick, vendor) : -errno;
	ut_case("bulk-inquiry", r == 0, "r=%d", r);
	if (r == 0)
		printf("usbfs_test: inquiry: %s\n", vendor);
	if (mfd >= 0) {
		drain(mfd, monitored, sizeof(monitored));
		char out[32], in[32];
		snprintf(out, sizeof(out), "Bo:%u:%03u:%u ", stick.bus, stick.dev, stick.bp.out & 0x0f);
		snprintf(in, sizeof(in), "Bi:%u:%03u:%u ", stick.bus, stick.dev, stick.bp.in & 0x0f);
		char h[48];
		snprintf(h, sizeof(h), "S %s", out);
		ut_case("usbmon-cbw", mon_has(monitored, h, " 31 = 55534243 01020304 24000000 80000612"), "");
		snprintf(h, sizeof(h), "C %s", out);
		ut_case("usbmon-cbw-done", mon_has(monitored, h, " 0 31"), "");
		snprintf(h, sizeof(h), "C %s", in);
		ut_case("usbmon-data", mon_has(monitored, h, " 0 36 = "), "");
		ut_case("usbmon-csw", mon_has(monitored, h, " 0 13 = 55534253 01020304 00000000 00"), "");
		close(mfd);
	}
	/* Over the limit, and an endpoint of no interface. */
	ut_case("bulk-limit", fd >= 0 && usb_bulk(fd, stick.bp.out, desc, 16385) == -EINVAL, "");
	ut_case("bulk-foreign", fd >= 0 && usb_bulk(fd, 0x0f, desc, 8) == -ENOENT, "");

	/* The keyboard, unplugged with the stick, has an interrupt URB in
	 * flight (QEMU's keyboard answers only when a key is pressed). */
	int kfd = kbd.dev ? open(kbd.path, O_RDWR, 0) : -1, kmon = -1;
	unsigned char kbuf[8];
	struct usbfs_user_urb kurb;
	memset(&kurb, 0, sizeof(kurb));
	kurb.type = USBDEVFS_URB_TYPE_INTERRUPT;
	kurb.endpoint = (abi_u8)kbd.int_in;
	kurb.buffer = (abi_u32)(unsigned long)kbuf;
	kurb.buffer_length = sizeof(kbuf);
	if (kfd >= 0) {
		snprintf(mon, sizeof(mon), "/d/usb/usbmon/%uu", kbd.bus);
		kmon = open(mon, O_RDONLY | O_NONBLOCK, 0);
		struct usbfs_ioctl_request dr = {0, USBDEVFS_DISCONNECT, 0};
		usb_ioctl(kfd, USBDEVFS_IOCTL, &dr);
		abi_u32 zero = 0;
		usb_ioctl(kfd, USBDEVFS_CLAIMINTERFACE, &zero);
	}
	r = kfd >= 0 ? usb_ioctl(kfd, USBDEVFS_SUBMITURB, &kurb) : -1;
	ut_case("kbd-urb-submitted", r == 0, "%s errno=%d", kbd.path, errno);
	void *reaped = 0;
	r = usb_ioctl(kfd, USBDEVFS_REAPURBNDELAY, &reaped);
	ut_case("kbd-urb-pending", r < 0 && errno == EAGAIN, "r=%d errno=%d", r, errno);

	/* Unplugged under the open file: the signal asked for, then ENODEV. */
	struct usbfs_disc_signal ds = {SIGUSR1, 0x5a5a1234};
	ut_case("discsignal", fd >= 0 && usb_ioctl(fd, USBDEVFS_DISCSIGNAL, &ds) == 0, "errno=%d", errno);
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, SIGUSR1);
	sigprocmask_(SIG_BLOCK, &set, 0);
	printf("usbfs_test: unplug the stick now\n");
	struct siginfo si;
	memset(&si, 0, sizeof(si));
	struct timespec limit = {20, 0};
	int sig = sigtimedwait_(&set, &si, &limit);
	ut_case("disconnect-signal", sig == SIGUSR1 && si.si_signo == SIGUSR1 && si.fields.fault.addr == 0x5a5a1234,
		"sig=%d errno=%d addr=%x", sig, errno, (unsigned)si.fields.fault.addr);
	struct usbfs_connect_info ci;
	r = usb_ioctl(fd, USBDEVFS_CONNECTINFO, &ci);
	ut_case("gone-connectinfo", r < 0 && errno == ENODEV, "r=%d errno=%d", r, errno);
	r = usb_bulk(fd, stick.bp.in, desc, 13);
	ut_case("gone-bulk", r == -ENODEV, "r=%d", r);
	abi_u32 ifn = (abi_u32)stick.bp.ifnum;
	r = usb_ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifn);
	ut_case("gone-release", r < 0 && errno == ENODEV, "r=%d errno=%d", r, errno);
	long got = read(fd, desc, sizeof(desc));
	ut_case("gone-read", got < 0 && errno == ENODEV, "got=%ld errno=%d", got, errno);
	ut_case("gone-close", close(fd) == 0, "errno=%d", errno);
	/* The keyboard's URB was given back (the monitor saw it end with an
	 * error), its file says ENODEV and closes. */
	for (int i = 0; i < 50 && kfd >= 0; i++) {
		struct usbfs_connect_info kci;
		if (usb_ioctl(kfd, USBDEVFS_CONNECTINFO, &kci) < 0)
			break;
		msleep(100);
	}
	r = usb_ioctl(kfd, USBDEVFS_REAPURB, &reaped);
	ut_case("kbd-gone-reap", r < 0 && errno == ENODEV, "r=%d errno=%d", r, errno);
	if (kmon >= 0) {
		drain(kmon, monitored, sizeof(monitored));
		char h[48];
		snprintf(h, sizeof(h), "C Ii:%u:%03u:%u -", kbd.bus, kbd.dev, kbd.int_in & 0x0f);
		ut_case("kbd-urb-given-back", ks_strstr(monitored, h) != 0, "no \"%s\"", h);
		close(kmon);
	}
	ut_case("kbd-gone-close", kfd >= 0 && close(kfd) == 0, "errno=%d", errno);
	r = open(stick.path, O_RDWR, 0);
	ut_case("gone-file", r < 0 && errno == ENOENT, "r=%d errno=%d", r, errno);
	if (r >= 0)
		close(r);

	/* Plugged in again: a new number, the same views, a working stick. */
	printf("usbfs_test: plug the stick in again\n");
	unsigned old = stick.dev;
	for (int i = 0; i < 40; i++) {
		msleep(500);
		n = ks_read_file("/proc/bus/usb/devices", text, sizeof(text) - 1);
		text[n > 0 ? n : 0] = 0;
		if (n > 0 && ks_strstr(text, "Vendor=46f4"))
			break;
	}
	n = settle(1);
	ut_case("replug-views-agree", check_all(&stick, &kbd, old, &count), "");
	ut_case("replug-new-number", stick.dev != 0 && stick.dev != old, "old %u new %u", old, stick.dev);
	fd = stick.dev ? open(stick.path, O_RDWR, 0) : -1;
	r = fd >= 0 ? stick_inquiry(fd, &stick, vendor) : -ENODEV;
	ut_case("replug-inquiry", r == 0, "r=%d", r);
	if (r == 0)
		printf("usbfs_test: replugged %s (was device %u): inquiry: %s\n", stick.path, old, vendor);
	if (fd >= 0)
		close(fd);
	ut_finish();
}
