// include/orvane/of_net.h: the Ethernet address a network node gives.
#pragma once
#include <orvane/types.h>

extern "C" {
struct of_node;
// The first valid unicast address of "mac-address", "local-mac-address"
// and "address", or null.
const void *of_get_mac_address(struct of_node *np);
}
