// Until the Ethernet link layer lands: the device defaults and address
// text that devices and sysfs need at boot. No frame flows before the
// link layer exists, so building or classifying one is a fault.
#include <orvane/etherdevice.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>

extern "C" {
int eth_header(struct skbuff *, struct net_device *, unsigned short, const void *, const void *, unsigned int)
{
	BUG();
}
int eth_header_parse(const struct skbuff *, unsigned char *) { BUG(); }
__be16 eth_type_trans(struct skbuff *, struct net_device *) { BUG(); }

constinit const struct link_header_methods eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = nullptr,
	.cache = nullptr,
	.cache_update = nullptr,
};

void ether_setup(struct net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = 1500;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}

int eth_validate_addr(struct net_device *dev) { return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL; }

ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len)
{
	int n = 0;
	for (int i = 0; i < len; i++)
		n += scnprintf(buf + n, 4096 - n, i ? ":%02x" : "%02x", addr[i]);
	n += scnprintf(buf + n, 4096 - n, "\n");
	return n;
}
}
