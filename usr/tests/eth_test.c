/* The board's SoC Ethernet ports against the runner's peer on 127.0.0.1
 * (tests/guest/eth_*.test, scripts/eth_peer.py). One step per run, named by
 * the first argument:
 *   probe      eth0 (and eth1 with "probe 2") in /sys/class/net and
 *              /proc/net/dev, its address from the tree, its interrupts
 *              once up
 *   frames     raw frames out through a packet socket (the peer checks
 *              them byte for byte), frames from the peer in, the counters;
 *              again after the rings were resized
 *   jumbo      MTU 9000 through the link tool, 4000-byte frames both ways,
 *              the largest MTU the controller takes
 *   oversize   a frame longer than the receive buffer from the peer: refused
 *              and counted, and the next frame still arrives
 *   link       the peer's link taken down and up from QEMU's monitor: the
 *              carrier, the operational state and the link tool follow
 *   ethtool    settings, driver, ring sizes, coalescing, strings and
 *              statistics through the socket ioctl
 *   arp        on QEMU's restricted user-mode network: an address
 *              request for its gateway, answered by QEMU
 * The frames are the test files' (peer-send, peer-expect): change both. */
#include "rt_ksysfs.h"
#include "rt_socket.h"
#include "rt_proc.h"
#include "rt_sh.h"
#include <orvane/abi/if.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/ethtool.h>
#include <orvane/abi/errno.h>

#define TEST_PROTO 0x88b5
static const unsigned char port_mac[2][6] = {{2, 0, 0, 0, 0xe0, 1}, {2, 0, 0, 0, 0xe0, 2}};
static const unsigned char peer_mac[6] = {2, 0, 0, 0, 0, 2};


static char text[8192];
static int ctl = -1; /* a socket for the device ioctls */

/* The start of s on one line, for a case's message (the formatter has no
 * precision). */
static const char *clip(const char *s, size_t n)
{
	static char out[128];
	size_t i = 0;
	for (; s[i] && i < n && i < sizeof(out) - 1; i++)
		out[i] = s[i] == '\n' ? '|' : s[i];
	out[i] = 0;
	return out;
}

static void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, 0);
}

static void mounts(void)
{
	int r1 = ks_mkdir("/proc", 0555);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	int r2 = ks_mkdir("/sys", 0755);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	ctl = socket(AF_PACKET, SOCK_RAW, 0);
	ut_case("setup", ok1 && ok2 && ctl >= 0, "proc=%d sysfs=%d socket=%d errno=%d", ok1, ok2, ctl, errno);
}

/* A number from a sysfs file of the device, or -1. */
static long dev_number(const char *dev, const char *file)
{
	char path[96], buf[32];
	snprintf(path, sizeof(path), "/sys/class/net/%s/%s", dev, file);
	long n = ks_read_file(path, buf, sizeof(buf) - 1);
	if (n <= 0 || buf[0] < '0' || buf[0] > '9')
		return -1;
	long v = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

static int dev_text_is(const char *dev, const char *file, const char *want)
{
	char path[96];
	snprintf(path, sizeof(path), "/sys/class/net/%s/%s", dev, file);
	return ks_file_is(path, want);
}

static long dev_read(const char *dev, const char *file)
{
	char path[96];
	snprintf(path, sizeof(path), "/sys/class/net/%s/%s", dev, file);
	long n = ks_read_file(path, text, sizeof(text) - 1);
	text[n > 0 ? n : 0] = 0;
	return n;
}

static int set_up(const char *dev, int up)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, dev);
	if (SC3(SYS_ioctl, ctl, SIOCGIFFLAGS, &ifr) != 0)
		return -1;
	if (up)
		ifr.ifr_ifru.ifru_flags |= IFF_UP;
	else
		ifr.ifr_ifru.ifru_flags &= ~IFF_UP;
	return (int)SC3(SYS_ioctl, ctl, SIOCSIFFLAGS, &ifr);
}

/* Waits (at most ten seconds: the PHY is polled once a second, and a
 * change takes two polls) until the operational state reads want. */
static int wait_oper(const char *dev, const char *want)
{
	for (int i = 0; i < 200; i++) {
		if (dev_text_is(dev, "operstate", want))
			return 1;
		sleep_ms(50);
	}
	return 0;
}

static int ethtool(const char *dev, void *rec)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, dev);
	ifr.ifr_ifru.ifru_data = (uint32_t)(uintptr_t)rec;
	return (int)SC3(SYS_ioctl, ctl, SIOCETHTOOL, &ifr);
}

/* /proc/net/dev's receive and transmit packets and bytes of dev. */
static int proc_counts(const char *dev, unsigned long v[4])
{
	if (ks_read_file("/proc/net/dev", text, sizeof(text) - 1) <= 0)
		return 0;
	char want[24];
	snprintf(want, sizeof(want), "%s:", dev);
	const char *p = ks_strstr(text, want);
	if (!p)
		return 0;
	p += strlen(want);
	unsigned long col[16];
	for (int c = 0; c < 16; c++) {
		while (*p == ' ')
			p++;
		if (*p < '0' || *p > '9')
			return 0;
		col[c] = 0;
		for (; *p >= '0' && *p <= '9'; p++)
			col[c] = col[c] * 10 + (unsigned long)(*p - '0');
	}
	/* bytes packets errs drop fifo frame compressed multicast, then transmit */
	v[0] = col[0], v[1] = col[1], v[2] = col[8], v[3] = col[9];
	return 1;
}

struct counts {
	long rx_packets, rx_bytes, tx_packets, tx_bytes;
};

static struct counts sys_counts(const char *dev)
{
	struct counts c = {dev_number(dev, "statistics/rx_packets"), dev_number(dev, "statistics/rx_bytes"),
			   dev_number(dev, "statistics/tx_packets"), dev_number(dev, "statistics/tx_bytes")};
	return c;
}

static void probe_step(int ports)
{
	char dev[8], name[48];
	for (int i = 0; i < ports; i++) {
		char want[24];
		snprintf(dev, sizeof(dev), "eth%d", i);
		const unsigned char *m = port_mac[i];
		snprintf(want, sizeof(want), "%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
		int addr = dev_text_is(dev, "address", want);
		int type = dev_number(dev, "type") == 1 && dev_number(dev, "mtu") == 1500;
		int down = dev_text_is(dev, "operstate", "down\n") && dev_number(dev, "carrier") < 0;
		snprintf(name, sizeof(name), "%s-sysfs", dev);
		ut_case(name, addr && type && down, "address %d type/mtu %d down %d", addr, type, down);
		unsigned long v[4];
		int listed = proc_counts(dev, v);
		snprintf(name, sizeof(name), "%s-proc-net-dev", dev);
		ut_case(name, listed && v[0] == 0 && v[2] == 0, "listed %d rx %lu tx %lu", listed, listed ? v[0] : 0,
			listed ? v[2] : 0);
	}
	for (int i = 0; i < ports; i++) {
		snprintf(dev, sizeof(dev), "eth%d", i);
		int up = set_up(dev, 1) == 0;
		long n = up ? ks_read_file("/proc/interrupts", text, sizeof(text) - 1) : -1;
		text[n > 0 ? n : 0] = 0;
		int irqs = 1;
		static const char *const kinds[] = {"tx", "rx", "er"};
		for (int k = 0; k < 3; k++) {
			snprintf(name, sizeof(name), "%s_g0_%s", dev, kinds[k]);
			irqs &= ks_strstr(text, name) != 0;
		}
		snprintf(name, sizeof(name), "%s-up-interrupts", dev);
		ut_case(name, up && irqs, "up %d errno %d", up, errno);
		/* Each port's own PHY, through its own bus, in the driver's
		 * register view and attributes. */
		int oper = wait_oper(dev, "up\n") && dev_number(dev, "carrier") == 1;
		snprintf(name, sizeof(name), "%s-carrier", dev);
		ut_case(name, oper, "operstate and carrier");
		int phy = dev_text_is(dev, "fifo_threshold", "256\n") && dev_text_is(dev, "bd_stash", "off\n") &&
			  dev_read(dev, "phyreg") > 0 && ks_strstr(text, "PHY Address 01\n");
		snprintf(name, sizeof(name), "%s-attributes", dev);
		ut_case(name, phy, "%s", clip(text, 60));
	}
	for (int i = 0; i < ports; i++) {
		snprintf(dev, sizeof(dev), "eth%d", i);
		int down = set_up(dev, 0) == 0 && dev_text_is(dev, "operstate", "down\n");
		snprintf(name, sizeof(name), "%s-down", dev);
		ut_case(name, down, "errno %d", errno);
	}
}

/* A frame from dst and src with the test protocol and len bytes in all;
 * the payload counts up from 0. */
static size_t make_frame(unsigned char *f, const unsigned char *dst, const unsigned char *src, size_t len)
{
	memcpy(f, dst, 6);
	memcpy(f + 6, src, 6);
	f[12] = TEST_PROTO >> 8;
	f[13] = TEST_PROTO & 0xff;
	for (size_t i = 14; i < len; i++)
		f[i] = (unsigned char)(i - 14);
	return len;
}

static int raw_socket(const char *dev, uint16_t proto)
{
	int fd = socket(AF_PACKET, SOCK_RAW, proto);
	struct sockaddr_ll at;
	memset(&at, 0, sizeof(at));
	at.sll_family = AF_PACKET;
	at.sll_protocol = proto;
	at.sll_ifindex = (int)dev_number(dev, "ifindex");
	if (fd < 0 || bind(fd, &at, sizeof(at)) != 0)
		return -1;
	return fd;
}

static long send_on(int fd, const char *dev, const unsigned char *frame, size_t len)
{
	struct sockaddr_ll to;
	memset(&to, 0, sizeof(to));
	to.sll_family = AF_PACKET;
	to.sll_protocol = (uint16_t)(frame[12] << 8 | frame[13]);
	to.sll_ifindex = (int)dev_number(dev, "ifindex");
	to.sll_halen = 6;
	memcpy(to.sll_addr, frame, 6);
	return sendto(fd, frame, len, 0, &to, sizeof(to));
}

/* The next frame (waiting up to three seconds), or -1. */
static long recv_wait(int fd, unsigned char *buf, size_t len, struct sockaddr_ll *from)
{
	for (int i = 0; i < 300; i++) {
		socklen_t flen = sizeof(*from);
		long n = recvfrom(fd, buf, len, MSG_DONTWAIT, from, &flen);
		if (n >= 0 || errno != EAGAIN)
			return n;
		sleep_ms(10);
	}
	return -1;
}

/* Sends the round's two frames, asks the peer for its two, and checks
 * them and the counters; round names the cases. */
static void frame_round(int fd, const char *round)
{
	char name[48];
	struct counts before = sys_counts("eth0");
	unsigned char out[64], in[256], want[128];
	/* 64 bytes, then 20 that the controller pads to 60. */
	long s1 = send_on(fd, "eth0", out, make_frame(out, peer_mac, port_mac[0], 64));
	long s2 = send_on(fd, "eth0", out, make_frame(out, peer_mac, port_mac[0], 20));
	snprintf(name, sizeof(name), "%s-send", round);
	ut_case(name, s1 == 64 && s2 == 20, "sent %ld %ld errno %d", s1, s2, errno);
	printf("UPEER %s: send\n", round);
	struct sockaddr_ll from;
	long n1 = recv_wait(fd, in, sizeof(in), &from);
	size_t w1 = make_frame(want, port_mac[0], peer_mac, 64);
	snprintf(name, sizeof(name), "%s-receive-unicast", round);
	ut_case(name, n1 == (long)w1 && !memcmp(in, want, w1) && from.sll_pkttype == PACKET_HOST, "n %ld type %u", n1,
		from.sll_pkttype);
	long n2 = recv_wait(fd, in, sizeof(in), &from);
	static const unsigned char bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	size_t w2 = make_frame(want, bcast, peer_mac, 114);
	snprintf(name, sizeof(name), "%s-receive-broadcast", round);
	ut_case(name, n2 == (long)w2 && !memcmp(in, want, w2) && from.sll_pkttype == PACKET_BROADCAST, "n %ld type %u",
		n2, from.sll_pkttype);
	struct counts after = sys_counts("eth0");
	unsigned long v[4];
	int listed = proc_counts("eth0", v);
	snprintf(name, sizeof(name), "%s-counters", round);
	ut_case(name,
		after.rx_packets - before.rx_packets == 2 && after.rx_bytes - before.rx_bytes == 64 + 114 &&
			after.tx_packets - before.tx_packets == 2 && after.tx_bytes - before.tx_bytes == 64 + 20 &&
			listed && (long)v[0] == after.rx_bytes && (long)v[1] == after.rx_packets &&
			(long)v[2] == after.tx_bytes && (long)v[3] == after.tx_packets,
		"rx +%ld/+%ld tx +%ld/+%ld proc %d %lu %lu %lu %lu", after.rx_packets - before.rx_packets,
		after.rx_bytes - before.rx_bytes, after.tx_packets - before.tx_packets, after.tx_bytes - before.tx_bytes,
		listed, v[0], v[1], v[2], v[3]);
}

static void frames_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n");
	int fd = raw_socket("eth0", TEST_PROTO);
	ut_case("up-and-bound", up && fd >= 0, "up %d fd %d errno %d", up, fd, errno);
	frame_round(fd, "first");
	/* Smaller rings take the controller down and up; frames still flow. */
	struct ethtool_ringparam r;
	memset(&r, 0, sizeof(r));
	r.cmd = ETHTOOL_GRINGPARAM;
	int g = ethtool("eth0", &r);
	r.cmd = ETHTOOL_SRINGPARAM;
	r.words[ETHTOOL_RING_RX] = 64;
	r.words[ETHTOOL_RING_TX] = 32;
	int s = g == 0 ? ethtool("eth0", &r) : -1;
	/* Bringing the controller down stops the PHY, which drops the
	 * carrier until its next polls: send once it is back. */
	int back = 0;
	for (int i = 0; i < 200 && !back; i++, sleep_ms(50))
		back = dev_number("eth0", "carrier") == 1 && dev_text_is("eth0", "operstate", "up\n");
	ut_case("resize-rings", s == 0 && back, "get %d set %d errno %d carrier back %d", g, s, errno, back);
	frame_round(fd, "resized");
	close(fd);
}

static void oversize_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n");
	int fd = raw_socket("eth0", TEST_PROTO);
	ut_case("up-and-bound", up && fd >= 0, "up %d fd %d errno %d", up, fd, errno);
	long len = dev_number("eth0", "statistics/rx_length_errors");
	long pk = dev_number("eth0", "statistics/rx_packets");
	printf("UPEER big: send\n");
	unsigned char in[2048], want[64];
	struct sockaddr_ll from;
	long n = recv_wait(fd, in, sizeof(in), &from);
	size_t w = make_frame(want, port_mac[0], peer_mac, 64);
	ut_case("next-frame-arrives", n == (long)w && !memcmp(in, want, w), "n %ld", n);
	socklen_t flen = sizeof(from);
	long more = recvfrom(fd, in, sizeof(in), MSG_DONTWAIT, &from, &flen);
	long dlen = dev_number("eth0", "statistics/rx_length_errors") - len;
	long dpk = dev_number("eth0", "statistics/rx_packets") - pk;
	ut_case("big-frame-refused", more < 0 && errno == EAGAIN && dlen >= 1 && dpk == 1,
		"more %ld length errors +%ld packets +%ld", more, dlen, dpk);
	close(fd);
}

/* Runs /bin/link with up to three arguments; its output in text and its
 * exit status (-1 when it did not run or was killed). */
static int run_link(const char *a1, const char *a2, const char *a3, const char *a4)
{
	char *argv[] = {"/bin/link", (char *)a1, (char *)a2, (char *)a3, (char *)a4, 0};
	return proc_run(argv, text, sizeof(text), 0);
}

/* The link tool shows eth0 in state, with LOWER_UP or without. */
static int link_says(const char *state, int lower_up)
{
	return run_link("show", "eth0", 0, 0) == 0 && ks_strstr(text, state) && !ks_strstr(text, "LOWER_UP") == !lower_up;
}

static void link_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n") && dev_number("eth0", "carrier") == 1;
	ut_case("up", up && link_says("state UP", 1), "up %d link: %s", up, clip(text, 100));
	printf("UPEER link: off\n");
	int off = wait_oper("eth0", "down\n") && dev_number("eth0", "carrier") == 0;
	ut_case("carrier-lost", off && link_says("state DOWN", 0), "off %d link: %s", off, clip(text, 100));
	struct ethtool_value v = {ETHTOOL_GLINK, 7};
	int gl = ethtool("eth0", &v);
	ut_case("ethtool-link-down", gl == 0 && v.data == 0, "r %d data %u", gl, v.data);
	printf("UPEER link: on\n");
	int on = wait_oper("eth0", "up\n") && dev_number("eth0", "carrier") == 1;
	ut_case("carrier-back", on && link_says("state UP", 1), "on %d link: %s", on, clip(text, 100));
	v.cmd = ETHTOOL_GLINK;
	gl = ethtool("eth0", &v);
	ut_case("ethtool-link-up", gl == 0 && v.data == 1, "r %d data %u", gl, v.data);
}

static unsigned char big[12 + 64 * ETH_GSTRING_LEN + 8 * 64];

/* A larger MTU through the link tool: the controller restarts with larger
 * buffers, and 4000-byte frames go both ways; an MTU whose frame would
 * pass the controller's largest is refused. */
static void jumbo_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n");
	int fd = raw_socket("eth0", TEST_PROTO);
	int set = run_link("set", "eth0", "mtu", "9000");
	int back = 0;
	for (int i = 0; i < 200 && !back; i++, sleep_ms(50))
		back = dev_number("eth0", "carrier") == 1 && dev_text_is("eth0", "operstate", "up\n");
	ut_case("mtu-9000", up && fd >= 0 && set == 0 && dev_number("eth0", "mtu") == 9000 && back,
		"up %d fd %d link %d mtu %ld carrier back %d", up, fd, set, dev_number("eth0", "mtu"), back);
	static unsigned char out[4000], in[9100];
	long sent = send_on(fd, "eth0", out, make_frame(out, peer_mac, port_mac[0], sizeof(out)));
	printf("UPEER jumbo: send\n");
	struct sockaddr_ll from;
	long n = recv_wait(fd, in, sizeof(in), &from);
	make_frame(out, port_mac[0], peer_mac, sizeof(out));
	ut_case("jumbo-frames", sent == (long)sizeof(out) && n == (long)sizeof(out) && !memcmp(in, out, sizeof(out)),
		"sent %ld received %ld", sent, n);
	int over = run_link("set", "eth0", "mtu", "9600");
	ut_case("mtu-past-largest-frame", over != 0 && dev_number("eth0", "mtu") == 9000, "link %d mtu %ld", over,
		dev_number("eth0", "mtu"));
	int edge = run_link("set", "eth0", "mtu", "9570");
	ut_case("mtu-9570", edge == 0 && dev_number("eth0", "mtu") == 9570, "link %d mtu %ld", edge,
		dev_number("eth0", "mtu"));
	close(fd);
}

static void ethtool_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n");
	ut_case("up", up, "errno %d", errno);

	struct ethtool_drvinfo d;
	memset(&d, 0, sizeof(d));
	d.cmd = ETHTOOL_GDRVINFO;
	int r = ethtool("eth0", &d);
	ut_case("driver-info", r == 0 && !strcmp(d.driver, "gfar-enet") && !strcmp(d.version, "1.3") && d.n_stats == 58 &&
				       d.regdump_len == 4096,
		"r %d %s %s stats %u regs %u", r, d.driver, d.version, d.n_stats, d.regdump_len);

	/* The PHY the tree names, at the speed it negotiated with the model. */
	struct ethtool_cmd c;
	memset(&c, 0, sizeof(c));
	c.cmd = ETHTOOL_GSET;
	r = ethtool("eth0", &c);
	unsigned tick = c.speed == SPEED_1000 ? 512 : c.speed == SPEED_100 ? 2560 : 25600;
	ut_case("settings",
		r == 0 && c.phy_address == 1 && c.port == PORT_MII && c.autoneg == AUTONEG_ENABLE &&
			(c.supported & SUPPORTED_Autoneg) && (c.supported & ~0x26fu) == 0 &&
			(c.speed == SPEED_10 || c.speed == SPEED_100 || c.speed == SPEED_1000),
		"r %d addr %u port %u autoneg %u supported 0x%x speed %u", r, c.phy_address, c.port, c.autoneg, c.supported,
		c.speed);
	struct ethtool_cmd bad = c;
	bad.cmd = ETHTOOL_SSET;
	bad.phy_address = 7;
	r = ethtool("eth0", &bad);
	ut_case("settings-other-phy", r < 0 && errno == EINVAL, "r %d errno %d", r, errno);

	struct ethtool_ringparam rp;
	memset(&rp, 0, sizeof(rp));
	rp.cmd = ETHTOOL_GRINGPARAM;
	r = ethtool("eth0", &rp);
	ut_case("rings", r == 0 && rp.words[ETHTOOL_RING_RX_MAX] == 256 && rp.words[ETHTOOL_RING_TX_MAX] == 256 &&
				 rp.words[ETHTOOL_RING_RX] == 256 && rp.words[ETHTOOL_RING_TX] == 256,
		"r %d max %u/%u now %u/%u", r, rp.words[ETHTOOL_RING_RX_MAX], rp.words[ETHTOOL_RING_TX_MAX], rp.words[ETHTOOL_RING_RX],
		rp.words[ETHTOOL_RING_TX]);
	static const struct {
		uint32_t rx, tx;
		int ok;
	} rings[] = {{128, 64, 1}, {100, 64, 0}, {512, 64, 0}, {128, 0, 0}};
	for (unsigned i = 0; i < sizeof(rings) / sizeof(rings[0]); i++) {
		struct ethtool_ringparam s = rp;
		s.cmd = ETHTOOL_SRINGPARAM;
		s.words[ETHTOOL_RING_RX] = rings[i].rx;
		s.words[ETHTOOL_RING_TX] = rings[i].tx;
		int sr = ethtool("eth0", &s);
		struct ethtool_ringparam g;
		memset(&g, 0, sizeof(g));
		g.cmd = ETHTOOL_GRINGPARAM;
		int gr = ethtool("eth0", &g);
		int ok = rings[i].ok ? sr == 0 && g.words[ETHTOOL_RING_RX] == rings[i].rx && g.words[ETHTOOL_RING_TX] == rings[i].tx
				     : sr < 0 && errno == EINVAL && g.words[ETHTOOL_RING_RX] == 128 && g.words[ETHTOOL_RING_TX] == 64;
		char name[32];
		snprintf(name, sizeof(name), "set-rings-%u-%u", rings[i].rx, rings[i].tx);
		ut_case(name, ok && gr == 0, "set %d errno %d now %u/%u", sr, errno, g.words[ETHTOOL_RING_RX], g.words[ETHTOOL_RING_TX]);
	}

	struct ethtool_coalesce co;
	memset(&co, 0, sizeof(co));
	co.cmd = ETHTOOL_GCOALESCE;
	r = ethtool("eth0", &co);
	ut_case("coalescing-off", r == 0 && co.words[ETHTOOL_COAL_RX_USECS] == 0 && co.words[ETHTOOL_COAL_RX_FRAMES] == 0 &&
					  co.words[ETHTOOL_COAL_TX_FRAMES] == 0,
		"r %d rx %u/%u tx %u/%u", r, co.words[ETHTOOL_COAL_RX_USECS], co.words[ETHTOOL_COAL_RX_FRAMES], co.words[ETHTOOL_COAL_TX_USECS],
		co.words[ETHTOOL_COAL_TX_FRAMES]);
	co.cmd = ETHTOOL_SCOALESCE;
	co.words[ETHTOOL_COAL_RX_USECS] = 100;
	co.words[ETHTOOL_COAL_RX_FRAMES] = 16;
	co.words[ETHTOOL_COAL_TX_USECS] = 200;
	co.words[ETHTOOL_COAL_TX_FRAMES] = 32;
	int sr = ethtool("eth0", &co);
	memset(&co, 0, sizeof(co));
	co.cmd = ETHTOOL_GCOALESCE;
	r = ethtool("eth0", &co);
	/* Microseconds go to whole ticks of the link speed and back. */
	unsigned rx_us = (100 * 1000 + tick - 1) / tick * tick / 1000, tx_us = (200 * 1000 + tick - 1) / tick * tick / 1000;
	ut_case("coalescing-set", sr == 0 && r == 0 && co.words[ETHTOOL_COAL_RX_USECS] == rx_us && co.words[ETHTOOL_COAL_RX_FRAMES] == 16 &&
					  co.words[ETHTOOL_COAL_TX_USECS] == tx_us && co.words[ETHTOOL_COAL_TX_FRAMES] == 32,
		"set %d get %d rx %u/%u tx %u/%u (want %u, %u us)", sr, r, co.words[ETHTOOL_COAL_RX_USECS],
		co.words[ETHTOOL_COAL_RX_FRAMES], co.words[ETHTOOL_COAL_TX_USECS], co.words[ETHTOOL_COAL_TX_FRAMES], rx_us, tx_us);
	co.cmd = ETHTOOL_SCOALESCE;
	co.words[ETHTOOL_COAL_RX_FRAMES] = 256;
	sr = ethtool("eth0", &co);
	ut_case("coalescing-too-many-frames", sr < 0 && errno == EINVAL, "r %d errno %d", sr, errno);

	struct ethtool_gstrings *gs = (struct ethtool_gstrings *)big;
	memset(big, 0, sizeof(big));
	gs->cmd = ETHTOOL_GSTRINGS;
	gs->string_set = ETH_SS_STATS;
	r = ethtool("eth0", gs);
	const char *names = (const char *)gs->data;
	ut_case("stat-names", r == 0 && gs->len == 58 && !strcmp(names, "rx-dropped-by-kernel") &&
				      !strcmp(names + 14 * ETH_GSTRING_LEN, "tx-rx-64-frames") &&
				      !strcmp(names + 57 * ETH_GSTRING_LEN, "tx-fragmented-frames"),
		"r %d len %u first %s", r, gs->len, clip(names, 32));
	struct ethtool_stats *st = (struct ethtool_stats *)big;
	memset(big, 0, sizeof(big));
	st->cmd = ETHTOOL_GSTATS;
	r = ethtool("eth0", st);
	int driver_zero = 1;
	for (int i = 0; i < 14 && r == 0; i++)
		driver_zero &= st->data[i] == 0;
	ut_case("statistics", r == 0 && st->n_stats == 58 && driver_zero, "r %d n %u", r, st->n_stats);

	struct ethtool_value v = {ETHTOOL_GMSGLVL, 0};
	r = ethtool("eth0", &v);
	ut_case("message-level", r == 0 && v.data == 0x3f, "r %d 0x%x", r, v.data);
	v.cmd = ETHTOOL_GRXCSUM;
	v.data = 0;
	r = ethtool("eth0", &v);
	ut_case("rx-checksum", r == 0 && v.data != 0, "r %d %u", r, v.data);
	v.cmd = 0x7fff;
	r = ethtool("eth0", &v);
	ut_case("unknown-command", r < 0 && errno == EOPNOTSUPP, "r %d errno %d", r, errno);
}

/* QEMU's user-mode network: its gateway 10.0.2.2 answers a request from
 * 10.0.2.15 with its own address. */
static void arp_step(void)
{
	int up = set_up("eth0", 1) == 0 && wait_oper("eth0", "up\n");
	int fd = raw_socket("eth0", 0x0806);
	ut_case("up-and-bound", up && fd >= 0, "up %d fd %d errno %d", up, fd, errno);
	static const unsigned char head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
	static const unsigned char me[4] = {10, 0, 2, 15}, gw[4] = {10, 0, 2, 2};
	unsigned char req[60], in[128];
	memset(req, 0, sizeof(req));
	memset(req, 0xff, 6);
	memcpy(req + 6, port_mac[0], 6);
	req[12] = 0x08, req[13] = 0x06;
	memcpy(req + 14, head, 8);
	memcpy(req + 22, port_mac[0], 6);
	memcpy(req + 28, me, 4);
	memcpy(req + 38, gw, 4);
	long sent = send_on(fd, "eth0", req, sizeof(req));
	struct sockaddr_ll from;
	long n = -1;
	/* Skip anything but the answer (at most a few frames). */
	for (int i = 0; i < 5; i++) {
		n = recv_wait(fd, in, sizeof(in), &from);
		if (n < 42 || (in[20] == 0 && in[21] == 2))
			break;
	}
	int answer = n >= 42 && !memcmp(in, port_mac[0], 6) && in[20] == 0 && in[21] == 2 && !memcmp(in + 28, gw, 4) &&
		     !memcmp(in + 32, port_mac[0], 6) && !memcmp(in + 38, me, 4) && !memcmp(in + 6, in + 22, 6);
	ut_case("gateway-answers", sent == 60 && answer, "sent %ld n %ld op %u", sent, n, n >= 22 ? in[21] : 0);
	ut_case("counted", dev_number("eth0", "statistics/tx_packets") >= 1 && dev_number("eth0", "statistics/rx_packets") >= 1,
		"tx %ld rx %ld", dev_number("eth0", "statistics/tx_packets"), dev_number("eth0", "statistics/rx_packets"));
}

int main(int argc, char **argv)
{
	const char *step = argc > 1 ? argv[1] : "";
	char program[32];
	snprintf(program, sizeof(program), "eth_%s", step);
	ut_begin(program);
	mounts();
	if (!strcmp(step, "probe"))
		probe_step(argc > 2 && !strcmp(argv[2], "2") ? 2 : 1);
	else if (!strcmp(step, "frames"))
		frames_step();
	else if (!strcmp(step, "jumbo"))
		jumbo_step();
	else if (!strcmp(step, "oversize"))
		oversize_step();
	else if (!strcmp(step, "link"))
		link_step();
	else if (!strcmp(step, "ethtool"))
		ethtool_step();
	else if (!strcmp(step, "arp"))
		arp_step();
	else
		ut_case("step", 0, "unknown step %s", step);
	return ut_end();
}
