// The namespace-level configuration ioctls of IPv4: routes go to the FIB,
// interface addresses and flags to the device-address code, ARP entries to
// ARP.
#include <orvane/inetdevice.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/if.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/route.h>
#include <net/ip_fib.h>
#include <net/arp.h>

extern "C" int inet_config_ioctl(struct net_namespace *net, unsigned int cmd, void __user *arg)
{
	switch (cmd) {
	case SIOCADDRT:
	case SIOCDELRT:
		return fib_route_ioctl(net, cmd, io_buf::user(arg));
	case SIOCSIFFLAGS:
	case SIOCGIFADDR:
	case SIOCSIFADDR:
	case SIOCGIFDSTADDR:
	case SIOCSIFDSTADDR:
	case SIOCGIFBRDADDR:
	case SIOCSIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCSIFNETMASK:
	case SIOCKILLADDR:
		return inet_addr_ioctl(net, cmd, io_buf::user(arg));
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl_dispatch(net, cmd, arg);
	default:
		return -ENOIOCTLCMD;
	}
}
EXPORT_SYMBOL(inet_config_ioctl);
