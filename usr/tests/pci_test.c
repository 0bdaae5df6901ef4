/* The PCI layer from user space: /proc/bus/pci/devices lists the functions
 * QEMU put on the board (pcidevs= names them as VVVV:DDDD@BB:SS.F), their
 * sysfs directories agree with it, the configuration calls read the bytes
 * the sysfs config file holds, and the PCI serial port (pcitty=) carries a
 * loop of bytes through QEMU's character device. */
#include "rt.h"
#include "rt_ksysfs.h"
#include "rt_tty.h"
#include <orvane/abi/termios.h>

/* Reads the listing in /proc/bus/pci/devices once into the fns table, then compares the other
   views of the same functions with that table. parse_devices has to run after the mounts and
   before the rest, because find and the loops over nfns see only what it stored. The text buffer
   is shared and overwritten by later reads, so nothing may keep a pointer into it. Cases that
   depend on an environment variable return without reporting when it is unset. remove_rescan runs
   last because it takes a function off the bus while the table stays as it was. */
struct fn {
	unsigned bus, devfn, vendor, device, irq;
	unsigned long long start[7], size[7];
	char driver[32];
};
static struct fn fns[32];
static int nfns;
static char text[8192];

/* Gives -1 for anything that is no hex digit, the terminating NUL included, which is what stops
   hex() at the end of a string. */
static int hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* A hex number at *p (leading blanks skipped); advances *p. */
static unsigned long long hex(const char **p)
{
	/* With no digit at *p the result is 0 and *p stays on the character that stopped the scan, so
	   callers check the separator themselves. */
	unsigned long long v = 0;
	while (**p == ' ')
		(*p)++;
	while (hexval(**p) >= 0)
		v = v << 4 | (unsigned)hexval(*(*p)++);
	return v;
}

static int tab(const char **p)
{
	if (**p != '\t')
		return 0;
	(*p)++;
	return 1;
}

/* True only if at least one line was read and each line parsed fully. An entry is filled in place
   at fns[nfns] and counted only after its newline, so a broken line never becomes visible to
   find(). */
static int parse_devices(void)
{
	if (ks_read_file("/proc/bus/pci/devices", text, sizeof(text)) <= 0)
		return 0;
	const char *p = text;
	while (*p && nfns < 32) {
		struct fn *f = &fns[nfns];
		/* The first field packs bus and devfn: 0x0018 gives bus 0 and devfn 0x18, which is slot 3,
		   function 0. */
		unsigned long long bd = hex(&p);
		f->bus = (unsigned)(bd >> 8);
		f->devfn = (unsigned)(bd & 0xff);
		if (!tab(&p))
			return 0;
		unsigned long long id = hex(&p);
		f->vendor = (unsigned)(id >> 16);
		f->device = (unsigned)(id & 0xffff);
		if (!tab(&p))
			return 0;
		f->irq = (unsigned)hex(&p);
		for (int i = 0; i < 7; i++) {
			if (!tab(&p))
				return 0;
			/* The low bits of a start value are flags, not address: bit 0 set marks an I/O range.
			   Users of start[] mask them off. */
			f->start[i] = hex(&p);
		}
		for (int i = 0; i < 7; i++) {
			if (!tab(&p))
				return 0;
			f->size[i] = hex(&p);
		}
		if (!tab(&p))
			return 0;
		int n = 0;
		/* At most 31 characters fit beside the NUL. A longer name leaves p short of the newline,
		   and the check below then rejects the listing. No driver gives an empty string. */
		while (*p && *p != '\n' && n < 31)
			f->driver[n++] = *p++;
		f->driver[n] = 0;
		if (*p != '\n')
			return 0;
		p++;
		nfns++;
	}
	return nfns > 0;
}

static struct fn *find(unsigned bus, unsigned devfn)
{
	for (int i = 0; i < nfns; i++)
		if (fns[i].bus == bus && fns[i].devfn == devfn)
			return &fns[i];
	return 0;
}

static void sysdir(char *buf, size_t n, const struct fn *f, const char *file)
{
	/* devfn holds the slot in its upper five bits and the function in the lower three: bus 0,
	   devfn 0x1a becomes 0000:00:03.2. */
	snprintf(buf, n, "/sys/bus/pci/devices/0000:%02x:%02x.%x/%s", f->bus, f->devfn >> 3, f->devfn & 7, file);
}

static unsigned long sys_hex(const struct fn *f, const char *file)
{
	char path[96], buf[64];
	sysdir(path, sizeof(path), f, file);
	/* Failure yields all ones, which equals no 16-bit ID and no 24-bit class, so callers need no
	   separate error check. */
	if (ks_read_file(path, buf, sizeof(buf)) <= 0 || buf[0] != '0' || buf[1] != 'x')
		return ~0ul;
	const char *p = buf + 2;
	return (unsigned long)hex(&p);
}

static long cfg_read(unsigned bus, unsigned devfn, unsigned off, unsigned len, void *buf)
{
	return SC6(SYS_pciconfig_read, bus, devfn, off, len, buf, 0);
}

/* Every listed function of pcidevs= is where it was put. */
static void expected_devices(void)
{
	const char *want = getenv("pcidevs");
	/* An unset variable fails through all, an empty one through count, so the case cannot pass
	   without having compared something. */
	int all = want != 0, count = 0;
	char missing[128] = "";
	/* Each p++ steps over exactly one separator, so entries must have the form 1b36:0002@00:03.0,
	   joined by commas. That one looks up bus 0, devfn 0x18. */
	for (const char *p = want; p && *p;) {
		unsigned v = (unsigned)hex(&p);
		p++;
		unsigned d = (unsigned)hex(&p);
		p++;
		unsigned bus = (unsigned)hex(&p);
		p++;
		unsigned slot = (unsigned)hex(&p);
		p++;
		unsigned fnr = (unsigned)hex(&p);
		if (*p == ',')
			p++;
		struct fn *f = find(bus, slot << 3 | fnr);
		count++;
		if (!f || f->vendor != v || f->device != d) {
			all = 0;
			snprintf(missing, sizeof(missing), "%04x:%04x@%02x:%02x.%x", v, d, bus, slot, fnr);
		}
	}
	ut_case("devices-listed", all && count > 0, "pcidevs=%s missing %s", want ? want : "(none)", missing);
}

/* vendor, device and class in sysfs agree with the listing and with the
 * configuration calls. */
static void sysfs_ids(void)
{
	int ok = 1;
	char why[128] = "";
	for (int i = 0; i < nfns && ok; i++) {
		struct fn *f = &fns[i];
		unsigned cls = 0;
		long r = cfg_read(f->bus, f->devfn, 8, 4, &cls);
		/* the call stores the dword's value: revision in the low byte */
		unsigned c = cls;
		/* The class file has no revision, hence the shift: a dword of 0x07000201 must match a
		   class of 0x070002. */
		if (sys_hex(f, "vendor") != f->vendor || sys_hex(f, "device") != f->device || r != 0 ||
		    sys_hex(f, "class") != (c >> 8)) {
			ok = 0;
			snprintf(why, sizeof(why), "%02x:%02x vendor %lx device %lx class %lx config %x r=%ld", f->bus,
				 f->devfn, sys_hex(f, "vendor"), sys_hex(f, "device"), sys_hex(f, "class"), c, r);
		}
	}
	ut_case("sysfs-ids", ok && nfns > 0, "%s", why);
}

/* The calls read what the config file holds, in every access size. */
static void config_matches(void)
{
	int ok = 1;
	char why[128] = "";
	static unsigned char file[4096];
	for (int i = 0; i < nfns && ok; i++) {
		struct fn *f = &fns[i];
		char path[96];
		sysdir(path, sizeof(path), f, "config");
		int fd = open(path, O_RDONLY, 0);
		long n = fd >= 0 ? read(fd, file, sizeof(file)) : -1;
		if (fd >= 0)
			close(fd);
		/* The loop below compares the 256 bytes of standard configuration space, so a shorter read
		   would leave it stale data from the previous function. */
		if (n < 256) {
			ok = 0;
			snprintf(why, sizeof(why), "%s read %ld errno %d", path, n, errno);
			break;
		}
		for (unsigned off = 0; off < 256 && ok; off++) {
			unsigned char b = 0;
			unsigned short w = 0;
			unsigned d = 0;
			long rb = cfg_read(f->bus, f->devfn, off, 1, &b);
			/* Only naturally aligned words and dwords are read. At other offsets the result counts
			   as success and the value is not compared. */
			long rw = (off & 1) ? 0 : cfg_read(f->bus, f->devfn, off, 2, &w);
			long rd = (off & 3) ? 0 : cfg_read(f->bus, f->devfn, off, 4, &d);
			/* status bits may change between reads; compare the rest */
			if (off == 6 || off == 7)
				continue;
			unsigned char *x = file + off;
			/* Configuration space is little-endian, while the call stores a plain value: file
			   bytes 36 1b 02 00 must read as word 0x1b36 and dword 0x00021b36. */
			if (rb || b != x[0] || rw || ((off & 1) == 0 && w != (unsigned short)(x[0] | x[1] << 8)) || rd ||
			    ((off & 3) == 0 && d != (unsigned)(x[0] | x[1] << 8 | x[2] << 16 | (unsigned)x[3] << 24))) {
				ok = 0;
				snprintf(why, sizeof(why), "%02x:%02x off %#x file %02x call %02x/%04x/%08x r=%ld/%ld/%ld",
					 f->bus, f->devfn, off, x[0], b, w, d, rb, rw, rd);
			}
		}
	}
	ut_case("config-matches-calls", ok && nfns > 0, "%s", why);
}

static void call_errors(void)
{
	unsigned char buf[4] = {1, 2, 3, 4};
	if (!nfns)
		return;
	/* A function that is known to exist, so the refusals that use it come from the length or the
	   buffer and not from the address. */
	unsigned bus = fns[0].bus, devfn = fns[0].devfn;
	long r = cfg_read(bus, devfn, 0, 3, buf);
	/* The first and last bytes keep their old values, which shows that a refused read stores
	   nothing there. */
	ut_case("read-length-3", r < 0 && errno == EINVAL && buf[0] == 1 && buf[3] == 4, "r=%ld errno=%d", r, errno);
	unsigned short w = 0;
	/* Nothing sits at this address. The call fails and still stores all ones, as a read of an
	   absent PCI device does. */
	r = cfg_read(0x7f, 0x1f << 3, 0, 2, &w);
	ut_case("read-absent", r < 0 && errno == ENODEV && w == 0xffff, "r=%ld errno=%d w=%x", r, errno, w);
	r = SC6(SYS_pciconfig_write, 0x7f, 0, 4, 2, &w, 0);
	ut_case("write-absent", r < 0 && errno == ENODEV, "r=%ld errno=%d", r, errno);
	/* Address 16 is not mapped in the test, so the call has to return EFAULT when it stores the
	   value. */
	r = cfg_read(bus, devfn, 0, 4, (void *)16);
	ut_case("read-bad-buffer", r < 0 && errno == EFAULT, "r=%ld errno=%d", r, errno);
}

/* The "resource" file and the listing give the same ranges. */
static void resources(void)
{
	int ok = 1;
	char why[160] = "";
	for (int i = 0; i < nfns && ok; i++) {
		struct fn *f = &fns[i];
		char path[96];
		sysdir(path, sizeof(path), f, "resource");
		if (ks_read_file(path, text, sizeof(text)) <= 0) {
			ok = 0;
			snprintf(why, sizeof(why), "%s errno %d", path, errno);
			break;
		}
		const char *p = text;
		for (int r = 0; r < 7 && ok; r++) {
			/* Each line has three 0x-prefixed numbers: start, end and flags. The steps skip "0x",
			   then " 0x" twice, then the newline. */
			p += 2;
			unsigned long long start = hex(&p);
			p += 3;
			unsigned long long end = hex(&p);
			p += 3;
			unsigned long long flags = hex(&p);
			p++;
			/* The end is inclusive: 0x1000 to 0x10ff is 0x100 bytes. An unused range is 0 to 0 and
			   gets size 0. */
			unsigned long long size = start < end ? end - start + 1 : 0;
			/* The listing folds the low four flag bits into the start, while the file keeps them
			   apart: start 0xc000 with flags ending in 1 is listed as 0xc001. */
			if ((start | (flags & 0xf)) != f->start[r] || size != f->size[r] || (flags & 0xf) != (f->start[r] & 0xf)) {
				ok = 0;
				snprintf(why, sizeof(why), "%02x:%02x res %d file %llx-%llx/%llx proc %llx/%llx", f->bus,
					 f->devfn, r, start, end, flags, f->start[r], f->size[r]);
			}
		}
	}
	ut_case("resource-matches-listing", ok && nfns > 0, "%s", why);
}

/* Bytes written to the PCI serial port come back through QEMU's loop. */
static void serial_loop(void)
{
	const char *tty = getenv("pcitty");
	if (!tty)
		return;
	char path[64], dev[64], buf[64];
	snprintf(path, sizeof(path), "/sys/class/tty/%s/dev", tty);
	long n = ks_read_file(path, buf, sizeof(buf));
	unsigned long major = 0, minor = 0;
	const char *p = buf;
	/* The dev file holds "major:minor" in decimal; the node made below needs both numbers. */
	while (n > 0 && *p >= '0' && *p <= '9')
		major = major * 10 + (unsigned long)(*p++ - '0');
	if (*p == ':')
		p++;
	while (n > 0 && *p >= '0' && *p <= '9')
		minor = minor * 10 + (unsigned long)(*p++ - '0');
	snprintf(dev, sizeof(dev), "/dev/%s", tty);
	int made = n > 0 && rt_tty_mknod(dev, S_IFCHR | 0600, USER_MKDEV(major, minor)) == 0;
	int fd = made ? open(dev, O_RDWR | O_NOCTTY, 0) : -1;
	ut_case("serial-open", fd >= 0, "%s made=%d errno=%d", dev, made, errno);
	if (fd < 0)
		return;
	struct termios t;
	int ok = SC3(SYS_ioctl, fd, TCGETS, &t) == 0;
	/* Raw mode: no translation, line editing or echo. Echo would send each looped byte out again. */
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cflag = (t.c_cflag & ~CBAUD) | B115200 | CREAD | CLOCAL | 0x30 /* CS8 */;
	/* With VMIN 0 and VTIME 30 a read returns as soon as a byte arrives, or with 0 after three
	   seconds, so a dead loop ends the test instead of hanging it. */
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 30;
	ok = ok && SC3(SYS_ioctl, fd, TCSETS, &t) == 0;
	static const char msg[] = "loop through the PCI serial port";
	long w = ok ? write(fd, msg, sizeof(msg) - 1) : -1;
	char got[64];
	long have = 0;
	/* The bytes may arrive in pieces, so reads are added up until the whole message is there. */
	for (int tries = 0; tries < 10 && have < (long)sizeof(msg) - 1; tries++) {
		long r = read(fd, got + have, sizeof(msg) - 1 - have);
		if (r <= 0)
			break;
		have += r;
	}
	ut_case("serial-loop", ok && w == (long)sizeof(msg) - 1 && have == (long)sizeof(msg) - 1 &&
				   memcmp(got, msg, sizeof(msg) - 1) == 0,
		"ok=%d w=%ld have=%ld errno=%d", ok, w, have, errno);
	close(fd);
}

/* pcialign=BB:SS.F/ORDER: the boot's resource_alignment gave that
 * function's first memory BAR an alignment of 2^ORDER. */
static void alignment(void)
{
	const char *a = getenv("pcialign");
	if (!a)
		return;
	const char *p = a;
	unsigned bus = (unsigned)hex(&p);
	p++;
	unsigned slot = (unsigned)hex(&p);
	p++;
	unsigned fnr = (unsigned)hex(&p);
	p++;
	unsigned order = 0;
	/* The order is decimal, unlike the hex address before it: "00:04.0/16" asks for the low 16
	   bits of the start to be zero. */
	while (*p >= '0' && *p <= '9')
		order = order * 10 + (unsigned)(*p++ - '0');
	struct fn *f = find(bus, slot << 3 | fnr);
	unsigned long long start = f ? f->start[0] & ~0xfull : 0;
	ut_case("resource-alignment", f && start && order && (start & ((1ull << order) - 1)) == 0,
		"pcialign=%s start %llx", a, start);
	long n = ks_read_file("/sys/bus/pci/resource_alignment", text, sizeof(text));
	ut_case("resource-alignment-file", n > 0 && ks_strstr(text, "@"), "n=%ld errno=%d text '%s'", n, errno,
		n > 0 ? text : "");
}

/* With the host bridge's I/O window, /dev/port reaches the PCI serial
 * port's scratch register. */
static void port_scratch(void)
{
	struct fn *f = 0;
	for (int i = 0; i < nfns && !f; i++)
		if (fns[i].vendor == 0x1b36 && fns[i].device == 0x0002 && (fns[i].start[0] & 1))
			f = &fns[i];
	if (!f)
		return;
	/* The low two bits of an I/O BAR are flags, and the scratch register of a 16550-style port is
	   at offset 7: a start of 0xc001 gives port 0xc007. */
	long port = (long)(f->start[0] & ~3ull) + 7;
	unlink("/dev/port");
	int made = rt_tty_mknod("/dev/port", S_IFCHR | 0600, USER_MKDEV(1, 4)) == 0;
	int fd = made ? open("/dev/port", O_RDWR, 0) : -1;
	unsigned char out = 0x5a, in = 0;
	/* The file offset is the port number. The write moves it on, so the read has to seek back
	   first. */
	long w = fd >= 0 && lseek(fd, port, 0) == port ? write(fd, &out, 1) : -1;
	long r = fd >= 0 && lseek(fd, port, 0) == port ? read(fd, &in, 1) : -1;
	ut_case("dev-port-scratch", w == 1 && r == 1 && in == 0x5a, "port %#lx fd=%d w=%ld r=%ld in=%#x errno=%d",
		port, fd, w, r, in, errno);
	if (fd >= 0)
		close(fd);
}

/* pcireplug=BB:SS.F: removing that function through sysfs takes its
 * directory away, and a rescan of the buses finds it again. */
static void remove_rescan(void)
{
	const char *a = getenv("pcireplug");
	if (!a)
		return;
	char dir[96], file[128], buf[32];
	/* The variable's text goes into the path as it is, so it needs the two-digit form sysfs uses,
	   such as 00:03.0. */
	snprintf(dir, sizeof(dir), "/sys/bus/pci/devices/0000:%s", a);
	snprintf(file, sizeof(file), "%s/remove", dir);
	int w = rt_write_text(file, "1");
	snprintf(file, sizeof(file), "%s/vendor", dir);
	int gone = 0;
	/* The directory may vanish a little after the write, so this polls for up to 50 times 20 ms,
	   one second. */
	for (int i = 0; i < 50 && !gone; i++) {
		struct timespec ts = {0, 20 * 1000 * 1000};
		gone = ks_read_file(file, buf, sizeof(buf)) < 0;
		if (!gone)
			nanosleep(&ts, 0);
	}
	ut_case("sysfs-remove", w == 0 && gone, "w=%d errno=%d gone=%d", w, errno, gone);
	w = rt_write_text("/sys/bus/pci/rescan", "1");
	long n = ks_read_file(file, buf, sizeof(buf));
	ut_case("sysfs-rescan", w == 0 && n > 0, "w=%d n=%ld errno=%d", w, n, errno);
}

int main(void)
{
	ut_begin("pci_test");
	/* The results are ignored because the directories may already exist; a real problem shows in
	   the mount case. */
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0,
		"errno=%d", errno);
	ut_case("devices-parse", parse_devices(), "text '%.200s'", text);
	expected_devices();
	sysfs_ids();
	config_matches();
	call_errors();
	resources();
	alignment();
	port_scratch();
	serial_loop();
	remove_rescan();
	ut_finish();
	return 0;
}
