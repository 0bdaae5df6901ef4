// What the neighbours' stand-ins record and answer.
#pragma once
#include <map>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/types.h>
#include <orvane/netdevice.h>

struct ip_dst;

struct sent_icmp {
	int type, code;
	u32 info;        // host order
	__be32 saddr;    // of the packet the error is about
	u16 id, offset;  // its identification and fragment offset (8-byte units)
	int ifindex;     // the device the packet carried then
};
extern std::vector<sent_icmp> icmp_log;
// Address classes (host-order address -> ROUTE_*); unlisted ones are unicast.
extern std::map<u32, unsigned int> addr_types;
// Input routes by host-order destination; unlisted ones are unreachable.
extern std::map<u32, ip_dst *> input_routes;

constexpr u32 ip4(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }
