// Before routing netlink nobody listens for link messages.
#include <orvane/rtnetlink.h>

extern "C" {
void rtnl_link_notify(int, struct net_device *, unsigned int) {}
}
