// The parts of the IPv4 stack ARP calls, as small models the tests set up:
// address types, per-device addresses, and routes by /24 network.
#pragma once
#include <deque>
#include <map>
#include <net/route.h>
#include <orvane/inetdevice.h>
#include <orvane/abi/rtnetlink.h>

struct fake_ipv4 {
	std::map<u32, unsigned int> types;          // host-order address -> ROUTE_*; unicast otherwise
	std::map<u32, struct net_device *> routes;  // host-order /24 network -> outgoing device
	std::deque<struct ip_dst> dsts;              // every route handed out
	int route_flushes = 0;
};
inline fake_ipv4 fake4;
