// include/orvane/of_mdio.h: MDIO buses and PHYs described in the tree.
#pragma once
#include <orvane/types.h>
#include <orvane/phy.h>

extern "C" {
struct of_node;
struct net_device;

// Registers the bus for node and a PHY for each child with a valid "reg".
int of_mdiobus_register(struct mii_bus *mdio, struct of_node *np);
struct mii_bus *of_mdio_find_bus(struct of_node *np);
struct phy_device *of_phy_find_device(struct of_node *phy_np);
struct phy_device *of_phy_connect(struct net_device *dev, struct of_node *phy_np,
				  void (*hndlr)(struct net_device *), u32 flags, enum phy_interface_t iface);
struct phy_device *of_phy_attach(struct net_device *dev, struct of_node *phy_np, u32 flags,
				 enum phy_interface_t iface);
// A fixed link ("fixed-link" of the device's parent node) on bus "0".
struct phy_device *of_phy_connect_fixed_link(struct net_device *dev, void (*hndlr)(struct net_device *),
					     enum phy_interface_t iface);
}
