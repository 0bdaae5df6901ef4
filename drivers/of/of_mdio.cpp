// MDIO buses and their PHYs from the tree: every child with a "reg" below
// 32 becomes a PHY (one that answers no ID still gets a device), and PHYs
// are found and connected by their nodes.
#include <orvane/of_mdio.h>
#include <orvane/of.h>
#include <orvane/of_irq.h>
#include <orvane/of_device.h>
#include <orvane/netdevice.h>
#include <orvane/device.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>

namespace {

int match_node(struct device *dev, void *data) { return dev->archdata.of_node == data; }

#define bus_err(bus, fmt, ...) \
	printk(KERN_ERR "%s %s: " fmt, dev_driver_string(&(bus)->dev), dev_name(&(bus)->dev), ##__VA_ARGS__)

} // namespace

extern "C" {

int of_mdiobus_register(struct mii_bus *mdio, struct of_node *np)
{
	mdio->phy_mask = ~0u; // the tree says where the PHYs are
	if (mdio->irq)
		for (int i = 0; i < PHY_MAX_ADDR; i++)
			mdio->irq[i] = PHY_POLL;
	mdio->dev.archdata.of_node = of_node_get(np);
	int rc = mdiobus_register(mdio);
	if (rc)
		return rc;

	for (struct of_node *child = nullptr; (child = of_get_next_child(np, child)) != nullptr;) {
		int len = 0;
		const void *reg = of_get_property(child, "reg", &len);
		if (!reg || len < 4) {
			bus_err(mdio, "%s has invalid PHY address\n", child->full_name);
			continue;
		}
		int addr = (int)get_unaligned_be32(reg);
		if (addr < 0 || addr >= PHY_MAX_ADDR) {
			bus_err(mdio, "%s PHY address %i is too large\n", child->full_name, addr);
			continue;
		}
		if (mdio->irq) {
			mdio->irq[addr] = (int)irq_of_parse_and_map(child, 0);
			if (!mdio->irq[addr])
				mdio->irq[addr] = PHY_POLL;
		}
		if (of_device_is_compatible(child, "ethernet-phy-ieee802.3-c45"))
			addr |= MII_ADDR_C45;
		struct phy_device *phy = get_phy_device(mdio, addr);
		if (IS_ERR_OR_NULL(phy)) {
			phy = phy_device_create(mdio, addr, 0);
			if (IS_ERR_OR_NULL(phy)) {
				bus_err(mdio, "error creating PHY at address %i\n", addr);
				continue;
			}
		}
		phy_scan_fixups(phy);
		phy->dev.archdata.of_node = of_node_get(child);
		if (phy_device_register(phy)) {
			// The release drops the node reference with the device.
			phy_device_free(phy);
			continue;
		}
	}
	return 0;
}

struct mii_bus *of_mdio_find_bus(struct of_node *np)
{
	if (!np)
		return nullptr;
	struct device *d = class_find_device(&mdio_bus_class, nullptr, np, match_node);
	if (!d)
		return nullptr;
	put_device(d);
	return container_of(d, struct mii_bus, dev);
}

struct phy_device *of_phy_find_device(struct of_node *phy_np)
{
	if (!phy_np)
		return nullptr;
	struct device *d = bus_find_device(&mdio_bus_type, nullptr, phy_np, match_node);
	if (!d)
		return nullptr;
	put_device(d);
	return container_of(d, struct phy_device, dev);
}

struct phy_device *of_phy_connect(struct net_device *dev, struct of_node *phy_np,
				  void (*hndlr)(struct net_device *), u32 flags, enum phy_interface_t iface)
{
	struct phy_device *phy = of_phy_find_device(phy_np);
	if (!phy)
		return nullptr;
	return phy_connect_direct(dev, phy, hndlr, flags, iface) ? nullptr : phy;
}

struct phy_device *of_phy_attach(struct net_device *dev, struct of_node *phy_np, u32 flags,
				 enum phy_interface_t iface)
{
	struct phy_device *phy = of_phy_find_device(phy_np);
	if (!phy)
		return nullptr;
	return phy_attach_direct(dev, phy, flags, iface) ? nullptr : phy;
}

struct phy_device *of_phy_connect_fixed_link(struct net_device *dev, void (*hndlr)(struct net_device *),
					     enum phy_interface_t iface)
{
	struct of_node *net_np = dev->dev.parent ? dev->dev.parent->archdata.of_node : nullptr;
	if (!net_np)
		return nullptr;
	int len = 0;
	const void *link = of_get_property(net_np, "fixed-link", &len);
	if (!link || len < 4)
		return nullptr;
	char bus_id[MII_BUS_ID_SIZE + 3];
	snprintf(bus_id, sizeof(bus_id), PHY_ID_FMT, "0", get_unaligned_be32(link));
	struct phy_device *phy = phy_connect(dev, bus_id, hndlr, 0, iface);
	return IS_ERR(phy) ? nullptr : phy;
}

}

EXPORT_SYMBOL(of_mdiobus_register);
EXPORT_SYMBOL(of_mdio_find_bus);
EXPORT_SYMBOL(of_phy_find_device);
EXPORT_SYMBOL(of_phy_connect);
EXPORT_SYMBOL(of_phy_attach);
EXPORT_SYMBOL(of_phy_connect_fixed_link);
