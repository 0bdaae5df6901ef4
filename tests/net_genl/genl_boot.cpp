// The network core started for the generic netlink and uevent tests: the
// device registry and namespaces (net_fixture.h), the socket layer,
// netlink, generic netlink and the uevent sockets, once per program.
#include "genl_fixture.h"
#include <orvane/kobject_uevent.h>
#include <net/sock.h>

void genl_boot()
{
	static bool done = [] {
		net_boot_once();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(sock_init(), 0);
		EXPECT_EQ(netlink_proto_init(), 0);
		EXPECT_EQ(genl_init(), 0);
		EXPECT_EQ(uevent_boot_init(), 0);
		return true;
	}();
	(void)done;
}
