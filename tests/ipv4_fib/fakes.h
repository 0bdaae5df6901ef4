// What the front-end tests see of the neighbours' fakes: the calls made
// into the route cache and ARP, and the address notifier the front end
// registered.
#pragma once
#include <string>
#include <vector>
#include <net/ip_fib.h>
#include "../../net/ipv4/fib_lookup.h"

struct cache_call {
	std::string what; // "flush", "flush_all", "arp_down", "dump"
	int arg;
};
std::vector<cache_call> &fake_cache_calls();

struct notifier *fake_inetaddr_notifier();
