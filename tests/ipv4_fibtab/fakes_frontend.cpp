// The routing front end and the rule walk, as small as the tables need:
// a lookup through the local then the main table, address classification
// by the local table, and the namespace's tables by id.
#include "fakes.h"
#include "../../net/ipv4/fib_lookup.h"
#include <net/flow.h>
#include <orvane/errno.h>
#include <orvane/abi/rtnetlink.h>

extern "C" {

int fib_lookup(struct net_namespace *, struct flow_key *flp, struct fib_lookup_result *res)
{
	res->r = nullptr;
	for (struct fib_route_table *tb : {fake_fib_local, fake_fib_main}) {
		if (!tb)
			continue;
		int err = tb->tb_lookup(tb, flp, res);
		if (err <= 0)
			return err;
	}
	return -ESRCH;
}

unsigned int inet_addr_type(struct net_namespace *, __be32 addr)
{
	if (!fake_fib_local)
		return ROUTE_UNICAST;
	struct flow_key fl = {};
	fl.nl.ip4.daddr = addr;
	struct fib_lookup_result res = {};
	unsigned int type = ROUTE_UNICAST;
	if (fake_fib_local->tb_lookup(fake_fib_local, &fl, &res) == 0) {
		type = res.type;
		fib_res_put(&res);
	}
	return type;
}

struct fib_route_table *fib_table_by_id(struct net_namespace *, u32 id)
{
	if (id == 0 || id == TABLE_MAIN)
		return fake_fib_main;
	if (id == TABLE_LOCAL)
		return fake_fib_local;
	return nullptr;
}
}
