// The MAC address of a network node: the first property of the usual
// three that holds a valid (unicast, non-zero) Ethernet address.
#include <orvane/of_net.h>
#include <orvane/of.h>
#include <orvane/export.h>

namespace {

bool valid_ether_addr(const u8 *a)
{
	if (a[0] & 1)
		return false; // multicast or broadcast
	return a[0] | a[1] | a[2] | a[3] | a[4] | a[5];
}

} // namespace

extern "C" const void *of_get_mac_address(struct of_node *np)
{
	static const char *const names[] = {"mac-address", "local-mac-address", "address"};
	for (const char *name : names) {
		int len = 0;
		const u8 *p = (const u8 *)of_get_property(np, name, &len);
		if (p && len == 6 && valid_ether_addr(p))
			return p;
	}
	return nullptr;
}
EXPORT_SYMBOL(of_get_mac_address);
