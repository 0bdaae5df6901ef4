// include/orvane/igmp.h: the multicast groups of an IPv4 device
// (net/ipv4/igmp.cpp).
#pragma once
#include <orvane/types.h>

extern "C" {
struct in_device;

void ip_mc_init_dev(struct in_device *idev);
void ip_mc_up(struct in_device *idev);
void ip_mc_down(struct in_device *idev);
void ip_mc_destroy_dev(struct in_device *idev);
// The groups' link-layer addresses off and on again (device type change).
void ip_mc_unmap(struct in_device *idev);
void ip_mc_remap(struct in_device *idev);
// Non-zero when the device is a member of group mc_addr for this source
// and protocol.
int ip_check_mc(struct in_device *idev, __be32 mc_addr, __be32 src_addr, u16 proto);
}
