/* IPv4 addresses, interfaces and checksums for the guest programs. */
#include "rt_inet.h"

int rt_inet_parse(const char *s, uint32_t *out)
{
	uint32_t v = 0;
	for (int part = 0; part < 4; part++) {
		if (*s < '0' || *s > '9')
			return -1;
		unsigned n = 0;
		while (*s >= '0' && *s <= '9') {
			n = n * 10 + (unsigned)(*s++ - '0');
			if (n > 255)
				return -1;
		}
		v = (v << 8) | n;
		if (part < 3 && *s++ != '.')
			return -1;
	}
	if (*s)
		return -1;
	*out = v;
	return 0;
}

int rt_inet_parse_prefix(const char *s, uint32_t *addr, int *len)
{
	char buf[32];
	size_t n = strlen(s);
	if (n >= sizeof(buf))
		return -1;
	/* The slash is overwritten to end the address, so this works on a copy. Without a slash the
	   length stays 32. */
	memcpy(buf, s, n + 1);
	char *slash = strchr(buf, '/');
	*len = 32;
	if (slash) {
		unsigned long l;
		*slash = 0;
		if (rt_parse_num(slash + 1, 32, &l) < 0)
			return -1;
		*len = (int)l;
	}
	return rt_inet_parse(buf, addr);
}

int rt_inet_parse_endpoint(const char *s, struct sockaddr_in *sin)
{
	char addr[16];
	const char *colon = strchr(s, ':');
	if (!colon || colon - s >= (long)sizeof(addr) || !colon[1])
		return -1;
	memcpy(addr, s, (size_t)(colon - s));
	addr[colon - s] = 0;
	uint32_t a, port = 0;
	if (rt_inet_parse(addr, &a) < 0)
		return -1;
	for (const char *p = colon + 1; *p; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		port = port * 10 + (uint32_t)(*p - '0');
		/* Checking after each digit also keeps port from overflowing on a long string. */
		if (port > 65535)
			return -1;
	}
	rt_inet_sockaddr(sin, a, (uint16_t)port);
	return 0;
}

const char *rt_inet_text(uint32_t addr, char *buf)
{
	snprintf(buf, 16, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
	return buf;
}

void rt_inet_sockaddr(struct sockaddr_in *sin, uint32_t addr, uint16_t port)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	/* Port and address are stored without byte swapping; on big-endian PowerPC that already is
	   network order. */
	sin->sin_port = port;
	sin->sin_addr.s_addr = addr;
}

static int if_request(struct ifreq *ifr, const char *name)
{
	memset(ifr, 0, sizeof(*ifr));
	if (strlen(name) >= sizeof(ifr->ifr_name)) {
		errno = ENODEV;
		return -1;
	}
	strcpy(ifr->ifr_name, name);
	return 0;
}

int rt_if_index(int fd, const char *name)
{
	struct ifreq ifr;
	if (if_request(&ifr, name) < 0 || SC3(SYS_ioctl, fd, SIOCGIFINDEX, &ifr) < 0)
		return -1;
	return ifr.ifr_ifru.ifru_ivalue;
}

int rt_if_up(int fd, const char *name)
{
	struct ifreq ifr;
	if (if_request(&ifr, name) < 0 || SC3(SYS_ioctl, fd, SIOCGIFFLAGS, &ifr) < 0)
		return -1;
	/* The flags were read first so that the interface's other flags survive the write. */
	ifr.ifr_ifru.ifru_flags |= IFF_UP;
	return (int)SC3(SYS_ioctl, fd, SIOCSIFFLAGS, &ifr);
}

uint16_t rt_inet_checksum(const void *p, size_t n)
{
	const uint8_t *b = p;
	uint32_t sum = 0;
	for (; n > 1; n -= 2, b += 2)
		sum += (uint32_t)b[0] << 8 | b[1];
	if (n)
		sum += (uint32_t)b[0] << 8;
	/* Folds the carries back in: bytes ff ff 00 02 sum to 0x10001, which folds to 0x0002 and
	   returns 0xfffd. */
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}
