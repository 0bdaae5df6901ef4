// What the fakes of the FIB, the route cache and ARP saw.
#pragma once
#include <vector>
#include <orvane/types.h>

struct net_device;

struct devinet_fake_log {
	struct arp_sent {
		int type;
		__be32 dest_ip, src_ip;
		struct net_device *dev;
		bool hw_is_dev; // sender hardware address is the device's
	};
	std::vector<arp_sent> arps;
	std::vector<struct net_device *> arp_down;
	std::vector<__be32> fib_added; // locals handed again to the FIB
	int flushes = 0;
	std::vector<unsigned int> route_ioctls, arp_ioctls;
};
extern devinet_fake_log fake_log;

// The ARP table's neighbour defaults, once.
void fake_arp_table_init();
