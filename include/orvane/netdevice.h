// include/orvane/netdevice.h: the network device record, as far as the
// PHY layer uses it (its name and its place in the device model).
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>

#define IFNAMSIZ 16

extern "C" {
struct phy_device;

struct net_device {
	char name[IFNAMSIZ];
	struct device dev; // dev.parent: the hardware device
	struct phy_device *phydev;
};
}
