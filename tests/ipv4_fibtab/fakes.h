// What the fakes of the neighbouring IPv4 code record and answer: the
// tables the policy-rule lookup walks, the per-device IPv4 records, the
// address selection and the route-cache flushes.
#pragma once
#include <map>
#include <vector>
#include <orvane/types.h>

struct net_namespace;
struct net_device;
struct in_device;
struct fib_route_table;

// The lookup walks local, then main; fib_table_by_id answers these two.
inline struct fib_route_table *fake_fib_local;
inline struct fib_route_table *fake_fib_main;

// Devices (by index) that have an IPv4 record.
inline std::map<int, struct in_device *> fake_in_devs;

struct fake_select_call {
	const struct net_device *dev;
	__be32 dst;
	int scope;
};
inline std::vector<fake_select_call> fake_select_calls;
inline __be32 fake_select_answer;

struct fake_flush_call {
	struct net_namespace *net;
	int delay;
};
inline std::vector<fake_flush_call> fake_flushes;
