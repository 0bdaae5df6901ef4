/* The URB monitor seen from user space on a booted controller: the text
 * files of bus 0 and bus 1 and the binary device of bus 1 are opened, a
 * configuration is set again through sysfs (a Set-Configuration request
 * on the wire), and what the monitor showed is printed and checked: the
 * request's lines in both text formats and its records in binary form. */
#include "rt.h"
#include "rt_chardev.h"
#include "rt_ksysfs.h"
#include <orvane/abi/usbmon.h>

#define DEV "/s/bus/usb/devices/1-1"
#define MON "/d/usb/usbmon/"

static char line[512];

/* Waits up to about ten seconds for the first device to be configured. */
static int wait_for_device(void)
{
	for (int i = 0; i < 100; i++) {
		char v[16];
		if (rt_read_file(DEV "/bConfigurationValue", v, sizeof(v)) > 0)
			return 1;
		struct timespec t = {0, 100000000};
		nanosleep(&t, NULL);
	}
	return 0;
}

/* Prints every queued line of a text file; whether one contains want. */
static int drain(int fd, const char *name, const char *want)
{
	int seen = 0;
	for (int n = 0; n < 200; n++) {
		long r = read(fd, line, sizeof(line) - 1);
		if (r <= 0)
			break;
		line[r] = 0;
		printf("usbmon %s: %s", name, line);
		if (ks_strstr(line, want))
			seen = 1;
	}
	return seen;
}

/* The node of "usbmon%d" from its class device's "dev" file. */
static int open_bin(unsigned minor)
{
	char path[64], dev[32];
	snprintf(path, sizeof(path), "/s/class/usbmon/usbmon%u/dev", minor);
	if (rt_read_file(path, dev, sizeof(dev)) <= 0)
		return -1;
	unsigned long major, mi;
	char *colon = dev;
	while (*colon && *colon != ':')
		colon++;
	if (!*colon)
		return -1;
	*colon = 0;
	for (char *p = colon + 1; *p; p++)
		if (*p == '\n')
			*p = 0;
	if (rt_parse_num(dev, 4095, &major) < 0 || rt_parse_num(colon + 1, 1048575, &mi) < 0)
		return -1;
	if (rt_mknod("/usbmon1", S_IFCHR | 0600, USER_MKDEV(major, mi)) && errno != EEXIST)
		return -1;
	return open("/usbmon1", O_RDONLY | O_NONBLOCK, 0);
}

int main(void)
{
	ut_begin("usbmon_test");
	ks_mkdir("/s", 0755);
	ks_mkdir("/d", 0755);
	ut_case("sysfs_mounted", ks_mount("none", "/s", "sysfs") == 0, "errno %d", errno);
	ut_case("debugfs_mounted", ks_mount("none", "/d", "debugfs") == 0, "errno %d", errno);
	ut_case("a_device_enumerated", wait_for_device(), "no " DEV);

	int u0 = open(MON "0u", O_RDONLY | O_NONBLOCK, 0);
	int u1 = open(MON "1u", O_RDONLY | O_NONBLOCK, 0);
	int t1 = open(MON "1t", O_RDONLY | O_NONBLOCK, 0);
	int b1 = open_bin(1);
	ut_case("text_files_open", u0 >= 0 && u1 >= 0 && t1 >= 0, "errno %d", errno);
	ut_case("binary_device_opens", b1 >= 0, "errno %d", errno);
	long r = read(u1, line, sizeof(line));
	ut_case("empty_queue", r < 0 && errno == EAGAIN, "read %ld errno %d", r, errno);

	int config = rt_write_text(DEV "/bConfigurationValue", "1\n");
	ut_case("configuration_set_again", config == 0, "result %d", config);

	/* Set-Configuration(1) on endpoint 0 of the device, in each format. */
	ut_case("bus_0_shows_it", drain(u0, "0u", " s 00 09 0001 0000 0000 0"), "no Set-Configuration line");
	ut_case("bus_1_shows_it", drain(u1, "1u", " s 00 09 0001 0000 0000 0"), "no Set-Configuration line");
	ut_case("old_format_shows_it", drain(t1, "1t", "S Co:"), "no submission line");

	int sub = 0, comp = 0;
	struct usbmon_event_header h;
	struct usbmon_get_arg ga = {(abi_u32)(unsigned long)&h, (abi_u32)(unsigned long)line, sizeof(line)};
	for (int n = 0; n < 200 && b1 >= 0; n++) {
		if (rt_ioctl(b1, USBMON_IOC_GETX, &ga))
			break;
		printf("usbmon bin: %c type %u ep %02x dev %u bus %u status %d len %u/%u\n", h.type, h.xfer_type,
		       h.epnum, h.devnum, h.busnum, h.status, h.len_urb, h.len_cap);
		if (h.type == 'S' && h.xfer_type == 2 && h.flag_setup == 0 && h.s.setup[1] == 9)
			sub = 1;
		if (h.type == 'C' && h.xfer_type == 2 && h.status == 0 && h.busnum == 1)
			comp = 1;
	}
	ut_case("binary_records", sub && comp, "submission %d completion %d", sub, comp);
	struct usbmon_stats_arg st = {1, 1};
	ut_case("binary_stats", b1 >= 0 && rt_ioctl(b1, USBMON_IOC_STATS, &st) == 0 && st.queued == 0,
		"queued %u", st.queued);
	ut_finish();
}
