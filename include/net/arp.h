// include/net/arp.h: IPv4 address resolution (net/ipv4/arp.cpp): the ARP
// neighbour table, building and sending ARP packets, and the binding of
// output routes to their neighbour entries.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct skbuff;
struct net_device;
struct net_namespace;
struct neigh_table;
struct neigh_methods;
struct ip_dst;

extern struct neigh_table arp_tbl;
extern const struct neigh_methods arp_broken_ops;

// 0 when haddr was filled in; 1 when the packet was taken (queued while
// resolution runs, or freed).
int arp_find(unsigned char *haddr, struct skbuff *skb);
struct skbuff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
			  const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw);
void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw);
void arp_xmit(struct skbuff *skb);
// The link-layer address of a multicast group on dev; 0 or -EINVAL.
int arp_multicast_map(__be32 addr, unsigned char *haddr, struct net_device *dev, int dir);
int arp_bind_route_neighbour(struct ip_dst *rt);
// SIOCDARP, SIOCGARP, SIOCSARP; arg is the user's struct arp_request.
int arp_ioctl_dispatch(struct net_namespace *net, unsigned int cmd, void __user *arg);
void arp_device_down(struct net_device *dev);
void arp_setup(void);
}
