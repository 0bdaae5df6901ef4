// Before the ethtool interface: no request is understood; the segmentation
// offload switch drivers put in their tables is the plain feature bit.
#include <orvane/ethtool.h>
#include <orvane/netdevice.h>
#include <orvane/errno.h>

extern "C" {
int dev_ethtool(struct net_namespace *, struct ifreq *) { return -EOPNOTSUPP; }
int ethtool_op_set_tso(struct net_device *dev, u32 data)
{
	if (data)
		dev->features |= NETIF_F_TSO;
	else
		dev->features &= ~NETIF_F_TSO;
	return 0;
}
}
