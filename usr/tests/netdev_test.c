/* Network devices as user space sees them: /proc/net/dev with the router's
 * columns, softnet_stat, ptype, wireless, dev_mcast and vrfid of the initial
 * namespace and of one made by unsharing, and the /sys/class/net attributes
 * of the test image's device ntest0 beside the loopback. */
#include "rt_ksysfs.h"

static char text[8192];

static void mounts(void)
{
	int r1 = ks_mkdir("/sys", 0755);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	int r2 = ks_mkdir("/proc", 0555);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", ok1 && ok2, "sysfs=%d proc=%d errno=%d", ok1, ok2, errno);
}

/* The line of /proc/net/dev for name ("%6s:" then the counters), or 0. */
static const char *dev_line(const char *name)
{
	char key[24];
	size_t n = strlen(name);
	size_t pad = n < 6 ? 6 - n : 0;
	memset(key, ' ', pad);
	memcpy(key + pad, name, n);
	key[pad + n] = ':';
	key[pad + n + 1] = 0;
	for (const char *p = text; p && *p; p = ks_strstr(p, "\n") ? ks_strstr(p, "\n") + 1 : 0)
		if (!strncmp(p, key, strlen(key)))
			return p;
	return 0;
}

/* The count of blank-separated words of one line. */
static int words(const char *line)
{
	int n = 0, in = 0;
	for (; *line && *line != '\n'; line++) {
		int blank = *line == ' ';
		if (!blank && !in)
			n++;
		in = !blank;
	}
	return n;
}

static void proc_net(void)
{
	long n = ks_read_file("/proc/net/dev", text, sizeof(text));
	static const char header[] =
		"Inter-|   Receive                                                |  Transmit\n"
		" face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
		"fifo colls carrier compressed\n";
	ut_case("dev-header", n > 0 && !strncmp(text, header, sizeof(header) - 1), "n=%ld", n);
	const char *lo = dev_line("lo");
	const char *nt = dev_line("ntest0");
	const char *dm = dev_line("dummy0");
	/* Name and 16 counters, then VRF id, the two words and the head room. */
	ut_case("dev-rows", lo && nt && dm && words(nt) == 21 && words(lo) == 21, "lo=%d ntest0=%d dummy0=%d words=%d",
		!!lo, !!nt, !!dm, nt ? words(nt) : -1);
	static const char zero_row[] = "ntest0:       0       0    0    0    0     0          0         0        0"
				       "       0    0    0    0     0       0          0   0        0        0"
				       "        0\n";
	ut_case("dev-ntest0", nt && !strncmp(nt, zero_row, sizeof(zero_row) - 1), "line=%.160s", nt ? nt : "-");
	/* The VRF namespaces' devices are not this namespace's. */
	ut_case("dev-own-namespace", !dev_line("lo8") && !dev_line("zvin") && !dev_line("lo1"), "lo8=%d zvin=%d",
		!!dev_line("lo8"), !!dev_line("zvin"));

	n = ks_read_file("/proc/net/softnet_stat", text, sizeof(text));
	ut_case("softnet-stat", n == 81 && words(text) == 9, "n=%ld text=%s", n, text);
	n = ks_read_file("/proc/net/ptype", text, sizeof(text));
	ut_case("ptype", n > 0 && !strncmp(text, "Type Device      Function\n", 26), "n=%ld text=%s", n, text);
	n = ks_read_file("/proc/net/wireless", text, sizeof(text));
	ut_case("wireless", n > 0 && !strcmp(ks_strstr(text, "| WE\n") + 5,
					     " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"),
		"n=%ld text=%s", n, text);
}

/* The index of ntest0 as its attribute gives it ("%d\n"), or -1. */
static int ntest_index(void)
{
	char idx[16] = "";
	if (ks_read_file("/sys/class/net/ntest0/ifindex", idx, sizeof(idx)) <= 0)
		return -1;
	int v = 0;
	for (const char *p = idx; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

/* /proc/net/dev_mcast and vrfid here, then in a child that unshared its
 * network namespace (its own lo, no VRF). */
static void proc_net_more(void)
{
	char want[96];
	snprintf(want, sizeof(want), "%-4d %-15s %-5d %-5d 01005e000001\n", ntest_index(), "ntest0", 1, 0);
	long n = ks_read_file("/proc/net/dev_mcast", text, sizeof(text));
	ut_case("dev-mcast", n >= 0 && !strcmp(text, want), "n=%ld text=%s want=%s", n, text, want);
	ut_case("vrfid", ks_file_is("/proc/net/vrfid", "0\n"), "");

	int pid = fork();
	if (pid == 0) {
		int code = 0;
		if (SC1(SYS_unshare, 0x40000000 /* CLONE_NEWNET */) != 0)
			code |= 1;
		if (!ks_file_is("/proc/net/vrfid", "ff\n"))
			code |= 2;
		if (ks_read_file("/proc/net/dev_mcast", text, sizeof(text)) != 0)
			code |= 4;
		if (ks_read_file("/proc/net/dev", text, sizeof(text)) <= 0 || !dev_line("lo") || dev_line("ntest0"))
			code |= 8;
		_exit(code);
	}
	int status = -1;
	int w = waitpid(pid, &status, 0);
	ut_case("unshared-net", pid > 0 && w == pid && status == 0, "pid=%d status=%#x", pid, status);
}

static void sysfs_attrs(void)
{
	static const struct {
		const char *file;
		const char *want;
	} attrs[] = {
		{"/sys/class/net/ntest0/address", "02:00:00:4e:54:00\n"},
		{"/sys/class/net/ntest0/broadcast", "ff:ff:ff:ff:ff:ff\n"},
		{"/sys/class/net/ntest0/addr_len", "6\n"},
		{"/sys/class/net/ntest0/type", "1\n"},
		{"/sys/class/net/ntest0/mtu", "1500\n"},
		{"/sys/class/net/ntest0/flags", "0x1002\n"},
		{"/sys/class/net/ntest0/tx_queue_len", "1000\n"},
		{"/sys/class/net/ntest0/operstate", "down\n"},
		{"/sys/class/net/ntest0/dev_id", "0x0\n"},
		{"/sys/class/net/ntest0/link_mode", "0\n"},
		{"/sys/class/net/ntest0/ifalias", ""},
		{"/sys/class/net/ntest0/statistics/rx_packets", "0\n"},
		{"/sys/class/net/ntest0/statistics/tx_errors", "0\n"},
		{"/sys/class/net/lo/type", "772\n"},
		{"/sys/class/net/lo/mtu", "16436\n"},
		{"/sys/class/net/lo/flags", "0x8\n"},
		/* Its settings' features, with segmentation added by registration. */
		{"/sys/class/net/lo/features", "0x13865\n"},
	};
	for (unsigned i = 0; i < sizeof(attrs) / sizeof(attrs[0]); i++) {
		char got[64] = "";
		long n = ks_read_file(attrs[i].file, got, sizeof(got));
		ut_case(attrs[i].file, n >= 0 && !strcmp(got, attrs[i].want), "n=%ld got=%s", n, got);
	}
	/* Down: no carrier state to report. */
	long n = ks_read_file("/sys/class/net/ntest0/carrier", text, sizeof(text));
	ut_case("carrier-down", n < 0 && errno == EINVAL, "n=%ld errno=%d", n, errno);
	/* The index is the registry's; the uevent names the device. */
	char idx[16] = "";
	ks_read_file("/sys/class/net/ntest0/ifindex", idx, sizeof(idx));
	n = ks_read_file("/sys/class/net/ntest0/uevent", text, sizeof(text));
	ut_case("uevent", n > 0 && !strncmp(text, "INTERFACE=ntest0\nIFINDEX=", 25) && !strcmp(text + 25, idx),
		"text=%s ifindex=%s", text, idx);
	/* This mount shows the initial namespace only. */
	ut_case("namespace-tags", !ks_file_is("/sys/class/net/lo8/type", "772\n") &&
					  ks_file_is("/sys/class/net/dummy0/tx_queue_len", "0\n"),
		"");
	/* A number that is not one is refused. */
	long w = ks_write_file("/sys/class/net/ntest0/tx_queue_len", "many", 4);
	ut_case("write-no-digits", w < 0 && errno == EINVAL, "w=%ld errno=%d", w, errno);
}

/* net.core: the shared table and the namespace's own "somaxconn". */
static void core_settings(void)
{
	ut_case("somaxconn", ks_file_is("/proc/sys/net/core/somaxconn", "128\n"), "");
	ut_case("budget", ks_file_is("/proc/sys/net/core/netdev_budget", "300\n") &&
				  ks_file_is("/proc/sys/net/core/wmem_max", "110592\n"),
		"");
	/* Ticks inside, seconds outside. */
	int was = ks_file_is("/proc/sys/net/core/message_cost", "5\n");
	long w = ks_write_file("/proc/sys/net/core/message_cost", "3\n", 2);
	int now = ks_file_is("/proc/sys/net/core/message_cost", "3\n");
	ks_write_file("/proc/sys/net/core/message_cost", "5\n", 2);
	ut_case("message-cost", was && w == 2 && now, "was=%d w=%ld now=%d", was, w, now);
}

int main(void)
{
	ut_begin("netdev_test");
	mounts();
	proc_net();
	proc_net_more();
	sysfs_attrs();
	core_settings();
	ut_end();
	ut_finish();
}
