/* IPv4 for the guest programs: addresses as text, socket addresses,
 * interfaces by name and the internet checksum. Addresses are words in
 * network order, which is this machine's own order. */
#ifndef RT_INET_H
#define RT_INET_H
#include "rt_socket.h"
#include <orvane/abi/if.h>
#include <orvane/abi/in.h>

/* A dotted quad ("10.1.0.2") into *out: 0, or -1 for anything else. */
int rt_inet_parse(const char *s, uint32_t *out);
/* "ADDR[/LEN]" into *addr and *len (32 when absent, at most 32): 0 or -1. */
int rt_inet_parse_prefix(const char *s, uint32_t *addr, int *len);
/* "ADDR:PORT" into an AF_INET socket address: 0 or -1. */
int rt_inet_parse_endpoint(const char *s, struct sockaddr_in *sin);
/* The dotted quad of addr in buf (16 bytes); buf. */
const char *rt_inet_text(uint32_t addr, char *buf);
void rt_inet_sockaddr(struct sockaddr_in *sin, uint32_t addr, uint16_t port);

/* Through the device ioctls of any socket fd: the index of the interface
 * named name, or -1 with errno; and the interface set up (0 or -1). */
int rt_if_index(int fd, const char *name);
int rt_if_up(int fd, const char *name);

/* The ones' complement sum of n bytes, folded and inverted, as the IPv4,
 * ICMP and UDP headers carry it. */
uint16_t rt_inet_checksum(const void *p, size_t n);
#endif
