// orvane:host-build
// MDIO buses and the PHY devices found on them. A bus is a class device
// "mdio_bus"; each PHY is a device of the bus type "mdio_bus" named after
// the bus and its address, found by reading its two ID registers.
#include <orvane/phy.h>
#include <orvane/netdevice.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/export.h>

namespace {

void mdiobus_release(struct device *dev)
{
	struct mii_bus *bus = container_of(dev, struct mii_bus, dev);
	kfree(bus);
}

void phy_device_release(struct device *dev) { kfree(container_of(dev, struct phy_device, dev)); }

int mdio_bus_match(struct device *, struct driver_desc *) { return 1; }

int match_name(struct device *dev, void *data) { return strcmp(dev_name(dev), (const char *)data) == 0; }

} // namespace

extern "C" {

struct bus_type mdio_bus_type = {
	.name = "mdio_bus",
	.match = mdio_bus_match,
};

struct device_class mdio_bus_class = {
	.name = "mdio_bus",
	.dev_release = mdiobus_release,
};

struct mii_bus *mdiobus_alloc_size(size_t) { return (struct mii_bus *)kzalloc(sizeof(struct mii_bus), GFP_KERNEL); }

// A bus that was registered goes with its device's last reference.
void mdiobus_free(struct mii_bus *bus)
{
	if (!bus)
		return;
	if (bus->state == MDIOBUS_REGISTERED)
		put_device(&bus->dev);
	else
		kfree(bus);
}

int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum) { return bus->read(bus, addr, (int)regnum); }

struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id)
{
	auto *dev = (struct phy_device *)kzalloc(sizeof(struct phy_device), GFP_KERNEL);
	if (!dev)
		return (struct phy_device *)ERR_PTR(-ENOMEM);
	device_initialize(&dev->dev);
	dev->dev.release = phy_device_release;
	dev->dev.parent = bus->parent;
	dev->dev.bus = &mdio_bus_type;
	dev->bus = bus;
	dev->addr = addr;
	dev->phy_id = (u32)phy_id;
	dev->irq = bus->irq ? bus->irq[addr & (PHY_MAX_ADDR - 1)] : PHY_POLL;
	dev->interface = PHY_INTERFACE_MODE_GMII;
	dev_set_name(&dev->dev, PHY_ID_FMT, bus->id, addr & (PHY_MAX_ADDR - 1));
	return dev;
}

struct phy_device *get_phy_device(struct mii_bus *bus, int addr)
{
	int hi = mdiobus_read(bus, addr, MII_PHYSID1);
	if (hi < 0)
		return (struct phy_device *)ERR_PTR(-EIO);
	int lo = mdiobus_read(bus, addr, MII_PHYSID2);
	if (lo < 0)
		return (struct phy_device *)ERR_PTR(-EIO);
	u32 id = ((u32)(hi & 0xffff) << 16) | (u32)(lo & 0xffff);
	// Nothing drives the lines: no PHY at this address.
	if ((id & 0x1fffffff) == 0x1fffffff)
		return nullptr;
	return phy_device_create(bus, addr, (int)id);
}

void phy_device_free(struct phy_device *phydev) { put_device(&phydev->dev); }

int phy_device_register(struct phy_device *phydev)
{
	int addr = phydev->addr & (PHY_MAX_ADDR - 1);
	if (phydev->bus->phy_map[addr])
		return -EINVAL;
	phydev->bus->phy_map[addr] = phydev;
	int err = device_add(&phydev->dev);
	if (err) {
		printk(KERN_ERR "PHY %d failed to add\n", addr);
		phydev->bus->phy_map[addr] = nullptr;
	}
	return err;
}

int phy_scan_fixups(struct phy_device *) { return 0; }

int mdiobus_register(struct mii_bus *bus)
{
	if (!bus || !bus->name || !bus->read || !bus->write)
		return -EINVAL;
	bus->dev.parent = bus->parent;
	bus->dev.dev_class = &mdio_bus_class;
	dev_set_name(&bus->dev, "%s", bus->id);
	int err = device_register(&bus->dev);
	if (err) {
		printk(KERN_ERR "mii_bus %s failed to register\n", bus->id);
		return -EINVAL;
	}
	bus->state = MDIOBUS_REGISTERED;
	if (bus->reset)
		bus->reset(bus);
	for (int i = 0; i < PHY_MAX_ADDR; i++) {
		if (bus->phy_mask & (1u << i))
			continue;
		struct phy_device *phy = get_phy_device(bus, i);
		if (IS_ERR_OR_NULL(phy))
			continue;
		if (phy_device_register(phy))
			phy_device_free(phy);
	}
	return 0;
}

void mdiobus_unregister(struct mii_bus *bus)
{
	for (auto &phy : bus->phy_map) {
		if (!phy)
			continue;
		device_unregister(&phy->dev);
		phy = nullptr;
	}
	get_device(&bus->dev); // mdiobus_free drops the last one
	device_unregister(&bus->dev);
}

int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, enum phy_interface_t interface)
{
	if (phydev->attached_dev)
		return -EBUSY;
	phydev->attached_dev = dev;
	phydev->dev_flags = flags;
	phydev->interface = interface;
	dev->phydev = phydev;
	return 0;
}

int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       u32 flags, enum phy_interface_t interface)
{
	int err = phy_attach_direct(dev, phydev, flags, interface);
	if (err)
		return err;
	phydev->adjust_link = handler;
	return 0;
}

struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       u32 flags, enum phy_interface_t interface)
{
	struct device *d = bus_find_device(&mdio_bus_type, nullptr, (void *)bus_id, match_name);
	if (!d) {
		printk(KERN_ERR "PHY %s not found\n", bus_id);
		return (struct phy_device *)ERR_PTR(-ENODEV);
	}
	struct phy_device *phydev = container_of(d, struct phy_device, dev);
	put_device(d);
	int err = phy_connect_direct(dev, phydev, handler, flags, interface);
	return err ? (struct phy_device *)ERR_PTR(err) : phydev;
}

void phy_detach(struct phy_device *phydev)
{
	if (phydev->attached_dev)
		phydev->attached_dev->phydev = nullptr;
	phydev->attached_dev = nullptr;
	phydev->adjust_link = nullptr;
}

int phy_init(void)
{
	int ret = class_register(&mdio_bus_class);
	if (ret)
		return ret;
	ret = bus_register(&mdio_bus_type);
	if (ret)
		class_unregister(&mdio_bus_class);
	return ret;
}
subsys_initcall(phy_init);

}

EXPORT_SYMBOL(mdiobus_alloc_size);
EXPORT_SYMBOL(mdiobus_free);
EXPORT_SYMBOL(mdiobus_register);
EXPORT_SYMBOL(mdiobus_unregister);
EXPORT_SYMBOL(get_phy_device);
EXPORT_SYMBOL(phy_device_create);
EXPORT_SYMBOL(phy_device_register);
EXPORT_SYMBOL(phy_device_free);
EXPORT_SYMBOL(phy_connect);
EXPORT_SYMBOL(phy_connect_direct);
EXPORT_SYMBOL(phy_attach_direct);
EXPORT_SYMBOL(phy_detach);
