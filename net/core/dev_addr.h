// net/core/dev_addr.h: what the configuration, address-list and multicast
// files of the device core share among themselves.
#pragma once

extern "C" {
struct net_device;

// dev_set_rx_mode with the device's address-list lock already held.
void __dev_set_rx_mode(struct net_device *dev);
// Frees every hardware address of the device (after a grace period).
void dev_addr_flush(struct net_device *dev);
}
