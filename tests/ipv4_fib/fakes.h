// What the front-end tests see of the neighbours' fakes: the routes of a
// table, the calls made into the route cache and ARP, and the address
// notifier the front end registered.
#pragma once
#include <string>
#include <vector>
#include <net/ip_fib.h>
#include "../../net/ipv4/fib_lookup.h"

struct fake_route {
	__be32 dst;
	u8 len, tos, type, scope;
	struct fib_info *fi;
};

// Every insert and delete a table was asked for, with its result.
struct table_call {
	bool insert;
	u32 table;
	__be32 dst;
	u8 len, type;
	int result;
};

std::vector<fake_route> &fake_table_routes(const struct fib_route_table *tb);
std::vector<table_call> &fake_table_calls();
// Unlinks and frees every table of net.
void fake_tables_reset(struct net_namespace *net);
int fake_select_default_calls();

struct cache_call {
	std::string what; // "flush", "flush_all", "arp_down", "dump"
	int arg;
};
std::vector<cache_call> &fake_cache_calls();

struct notifier *fake_inetaddr_notifier();
