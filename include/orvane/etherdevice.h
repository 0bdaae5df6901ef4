// include/orvane/etherdevice.h: the Ethernet link layer (net/ethernet/
// eth.cpp): device defaults, receive classification, header building and
// caching for the neighbour layer, and address helpers.
#pragma once
#include <orvane/types.h>
#include <orvane/netdevice.h>
#include <orvane/abi/if_ether.h>

extern "C" {
struct neighbour;
struct link_header_cache; // the neighbour layer's cached header

// A device's header operations.
struct link_header_methods {
	// Header length, or its negative while the destination is unknown.
	int (*create)(struct skbuff *skb, struct net_device *dev, unsigned short type, const void *daddr,
		      const void *saddr, unsigned int len);
	int (*parse)(const struct skbuff *skb, unsigned char *haddr);
	int (*rebuild)(struct skbuff *skb);
	int (*cache)(const struct neighbour *neigh, struct link_header_cache *hh);
	void (*cache_update)(struct link_header_cache *hh, const struct net_device *dev, const unsigned char *haddr);
};

extern const struct link_header_methods eth_header_ops;

void ether_setup(struct net_device *dev);
struct net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count);
__be16 eth_type_trans(struct skbuff *skb, struct net_device *dev);
int eth_header(struct skbuff *skb, struct net_device *dev, unsigned short type, const void *daddr,
	       const void *saddr, unsigned int len);
int eth_header_parse(const struct skbuff *skb, unsigned char *haddr);
int eth_rebuild_header(struct skbuff *skb);
int eth_header_cache(const struct neighbour *neigh, struct link_header_cache *hh);
void eth_header_cache_update(struct link_header_cache *hh, const struct net_device *dev, const unsigned char *haddr);
int eth_change_mtu(struct net_device *dev, int new_mtu);
int eth_validate_addr(struct net_device *dev);
int eth_mac_addr(struct net_device *dev, void *p);
ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len);
}

static inline struct net_device *alloc_etherdev(int sizeof_priv) { return alloc_etherdev_mq(sizeof_priv, 1); }
static inline struct ethhdr *eth_hdr(const struct skbuff *skb) { return (struct ethhdr *)skb_mac_header(skb); }
static inline bool is_zero_ether_addr(const u8 *addr)
{
	return !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]);
}
static inline bool is_multicast_ether_addr(const u8 *addr) { return addr[0] & 0x01; }
static inline bool is_broadcast_ether_addr(const u8 *addr)
{
	return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}
static inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}
// The builtin keeps the header usable next to a host C library (tests).
static inline bool compare_ether_addr(const u8 *a, const u8 *b) { return __builtin_memcmp(a, b, ETH_ALEN) != 0; }
