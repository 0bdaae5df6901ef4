// Start-up of the socket layer: the socket-buffer caches, the buffer limits
// scaled to memory, sockfs, then the packet filter's core. The protocols' start-up calls at this level
// follow it (the net sources link with this file first). /proc/net/sockstat
// is the IPv4 statistics' (net/ipv4/proc.cpp), which prints this layer's
// line first.
#include <orvane/net.h>
#include <orvane/skbuff.h>
#include <orvane/mm.h>
#include <orvane/init.h>
#include <orvane/fs.h>
#include <net/sock.h>
#include <orvane/netfilter.h>
#include <net/net_namespace.h>
#include "socket_internal.h"

extern "C" {

void sock_buffer_limits_scale(unsigned long pages)
{
	if (pages <= 4096) {
		sysctl_wmem_max = 32767;
		sysctl_rmem_max = 32767;
		sysctl_wmem_default = 32767;
		sysctl_rmem_default = 32767;
	} else if (pages >= 131072) {
		sysctl_wmem_max = 131071;
		sysctl_rmem_max = 131071;
	}
}

int sock_init(void)
{
	skb_init();
	sock_buffer_limits_scale(totalram_pages);
	int err = sockfs_init();
	if (err)
		return err;
	netfilter_core_init();
	return 0;
}
core_initcall(sock_init);

}
