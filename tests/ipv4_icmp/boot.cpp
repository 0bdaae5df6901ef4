#include "boot.h"
#include "../fs_namei/fixture.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <orvane/inetdevice.h>
#include <orvane/skbuff.h>
#include <orvane/abi/sched.h>
#include <orvane/err.h>
#include <net/inetpeer.h>
#include <net/icmp.h>
#include <net/ipv4_setup.h>
#include <orvane/net.h>
#include <net/sock.h>
#include "../../net/ipv4/route_internal.h"

namespace icmpt {

namespace {
void give_devconf(struct net_namespace *net)
{
	if (!net->ipv4.devconf_all)
		net->ipv4.devconf_all = static_cast<ipv4_dev_config *>(calloc(1, sizeof(ipv4_dev_config)));
}
} // namespace

void ipv4_boot_once()
{
	static bool done = [] {
		namei_vfs_boot(); // sockfs, for the control sockets
		net_ns_init();
		// The socket layer (with the socket-buffer caches) before
		// anything allocates a packet.
		EXPECT_EQ(sock_init(), 0);
		EXPECT_EQ(sock_core_init(), 0); // the protocols' in-use counters sockstat reads
		inet_peer_setup();
		EXPECT_EQ(net_sysctl_init(), 0);
		// The route cache's table as its set-up leaves it; the tests put
		// their entries in its chains.
		route_hash_log = 4;
		route_hash_mask = 15;
		route_hash_table = static_cast<route_hash_bucket *>(calloc(16, sizeof(route_hash_bucket)));
		route_hash_locks = static_cast<spinlock_t *>(calloc(ROUTE_HASH_LOCKS, sizeof(spinlock_t)));
		for (int i = 0; i < ROUTE_HASH_LOCKS; i++)
			spin_lock_init(&route_hash_locks[i]);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		// The control sockets are raw sockets of the family.
		inet_switch_setup();
		icmp_setup();
		EXPECT_EQ(sysctl_ipv4_init(), 0);
		EXPECT_EQ(ipv4_misc_proc_setup(), 0);
		give_devconf(&init_net);
		return true;
	}();
	(void)done;
}

struct net_namespace *new_namespace()
{
	ipv4_boot_once();
	struct net_namespace *net = net_ns_clone(CLONE_NEWNET, &init_net);
	if (IS_ERR(net))
		return nullptr;
	give_devconf(net);
	return net;
}

} // namespace icmpt
