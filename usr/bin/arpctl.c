/* arpctl: the IPv4 neighbour table through the ARP ioctls of a packet
 * socket.
 *   arpctl                      the table (/proc/net/arp)
 *   arpctl -g ADDR -i DEV       one entry: address, hardware address, flags
 *   arpctl -s ADDR HW [opts]    set; HW may be "-" with "pub" and a device
 *   arpctl -d ADDR [opts]       delete
 * options: -i DEV, temp (not permanent), pub (published), dontpub,
 * netmask MASK (with pub: 255.255.255.255 one address, 0.0.0.0 the whole
 * device or all devices). */
#include "rt_sh.h"
#include "rt_inet.h"
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>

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

/* Colon-separated hex byte pairs (six for Ethernet); the byte count. */
static int parse_hw(const char *s, char *out, int max)
{
	int n = 0;
	for (;;) {
		int h = hexval(s[0]), l = h < 0 ? -1 : hexval(s[1]);
		if (h < 0 || l < 0 || n == max)
			return -1;
		out[n++] = (char)(h << 4 | l);
		s += 2;
		if (!*s)
			return n;
		if (*s++ != ':')
			return -1;
	}
}

static void set_inet(struct sockaddr *sa, uint32_t ip)
{
	struct sockaddr_in *in = (struct sockaddr_in *)sa;
	memset(in, 0, sizeof(*in));
	in->sin_family = AF_INET;
	in->sin_addr.s_addr = ip;
}

static int usage(void)
{
	dprintf(2, "usage: arpctl [-g ADDR -i DEV | -s ADDR HW | -d ADDR] [-i DEV] [temp] [pub] [dontpub] [netmask MASK]\n");
	return 2;
}

static int list(void)
{
	static char buf[16384];
	if (rt_read_file("/proc/net/arp", buf, sizeof(buf)) < 0) {
		dprintf(2, "arpctl: /proc/net/arp: %s\n", sh_strerror(errno));
		return 1;
	}
	return sh_write_all(1, buf, strlen(buf)) < 0 ? 1 : 0;
}

int main(int argc, char **argv)
{
	if (argc == 1)
		return list();
	if (argc < 3 || argv[1][0] != '-' || !strchr("gsd", argv[1][1]) || argv[1][2])
		return usage();
	char op = argv[1][1];
	struct arp_request r;
	memset(&r, 0, sizeof(r));
	uint32_t ip;
	if (rt_inet_parse(argv[2], &ip) < 0) {
		dprintf(2, "arpctl: bad address %s\n", argv[2]);
		return 2;
	}
	set_inet(&r.arp_pa, ip);
	int i = 3;
	const char *hw = NULL;
	if (op == 's') {
		if (argc < 4)
			return usage();
		hw = argv[i++];
	}
	int temp = 0;
	for (; i < argc; i++) {
		const char *a = argv[i];
		if (!strcmp(a, "-i") && i + 1 < argc) {
			const char *dev = argv[++i];
			if (strlen(dev) >= sizeof(r.arp_dev)) {
				dprintf(2, "arpctl: device name too long\n");
				return 2;
			}
			strcpy(r.arp_dev, dev);
		} else if (!strcmp(a, "temp")) {
			temp = 1;
		} else if (!strcmp(a, "pub")) {
			r.arp_flags |= ATF_PUBL;
		} else if (!strcmp(a, "dontpub")) {
			r.arp_flags |= ATF_DONTPUB;
		} else if (!strcmp(a, "netmask") && i + 1 < argc) {
			uint32_t mask;
			if (rt_inet_parse(argv[++i], &mask) < 0) {
				dprintf(2, "arpctl: bad netmask %s\n", argv[i]);
				return 2;
			}
			set_inet(&r.arp_netmask, mask);
			r.arp_flags |= ATF_NETMASK;
		} else {
			return usage();
		}
	}
	if (op == 's') {
		if (strcmp(hw, "-")) {
			if (parse_hw(hw, r.arp_ha.sa_data, sizeof(r.arp_ha.sa_data)) < 0) {
				dprintf(2, "arpctl: bad hardware address %s\n", hw);
				return 2;
			}
			r.arp_flags |= ATF_COM;
		}
		r.arp_ha.sa_family = ARPHRD_ETHER;
		if (!temp)
			r.arp_flags |= ATF_PERM;
	}
	int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
	if (fd < 0) {
		dprintf(2, "arpctl: socket: %s\n", sh_strerror(errno));
		return 1;
	}
	unsigned cmd = op == 'g' ? SIOCGARP : op == 's' ? SIOCSARP : SIOCDARP;
	int rc = (int)SC3(SYS_ioctl, fd, cmd, &r);
	close(fd);
	if (rc < 0) {
		dprintf(2, "arpctl: %s: %s\n", argv[2], sh_strerror(errno));
		return 1;
	}
	if (op == 'g') {
		const unsigned char *h = (const unsigned char *)r.arp_ha.sa_data;
		printf("%s %02x:%02x:%02x:%02x:%02x:%02x flags 0x%x %s\n", argv[2], h[0], h[1], h[2], h[3], h[4], h[5],
		       (unsigned)r.arp_flags, r.arp_dev);
	}
	return 0;
}
