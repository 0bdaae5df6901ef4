// orvane:host-build
// MDIO buses: a bus is a class device "mdio_bus" whose register access
// comes from its bus driver; registering it scans the addresses not
// masked off and makes a PHY device for each one that answers.
#include <orvane/phy.h>
#include <orvane/of_device.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/export.h>

namespace {

// The private area of the bus driver follows the record on this boundary.
constexpr size_t MDIOBUS_PRIV_ALIGN = 32;

void mdiobus_release(struct device *dev)
{
	struct mii_bus *bus = container_of(dev, struct mii_bus, dev);
	kfree(bus);
}

int mdio_bus_match(struct device *dev, struct driver_desc *drv)
{
	struct phy_device *phydev = to_phy_device(dev);
	struct phy_driver *phydrv = to_phy_driver(drv);

	if (drv->of_match_table && of_match_device(drv->of_match_table, dev))
		return 1;
	return ((phydrv->phy_id ^ phydev->phy_id) & phydrv->phy_id_mask) == 0;
}

int mdio_bus_suspend(struct device *dev, u32)
{
	struct phy_device *phydev = to_phy_device(dev);
	if (!phydev->drv || !phydev->drv->suspend)
		return 0;
	return phydev->drv->suspend(phydev);
}

int mdio_bus_resume(struct device *dev)
{
	struct phy_device *phydev = to_phy_device(dev);
	if (!phydev->drv || !phydev->drv->resume)
		return 0;
	return phydev->drv->resume(phydev);
}

// Takes the PHYs of addresses below end off the bus again.
void mdiobus_drop_phys(struct mii_bus *bus, int end)
{
	for (int i = 0; i < end; i++) {
		struct phy_device *phy = bus->phy_map[i];
		if (!phy)
			continue;
		bus->phy_map[i] = nullptr;
		device_unregister(&phy->dev);
	}
}

} // namespace

extern "C" {

struct bus_type mdio_bus_type = {
	.name = "mdio_bus",
	.match = mdio_bus_match,
	.suspend = mdio_bus_suspend,
	.resume = mdio_bus_resume,
};

struct device_class mdio_bus_class = {
	.name = "mdio_bus",
	.dev_release = mdiobus_release,
};

struct mii_bus *mdiobus_alloc_size(size_t size)
{
	size_t head = ALIGN(sizeof(struct mii_bus), MDIOBUS_PRIV_ALIGN);
	if (size > (size_t)-1 - head)
		return nullptr;
	auto *bus = (struct mii_bus *)kzalloc(size ? head + size : sizeof(struct mii_bus), GFP_KERNEL);
	if (!bus)
		return nullptr;
	if (size)
		bus->priv = (char *)bus + head;
	bus->state = MDIOBUS_ALLOCATED;
	return bus;
}

int mdiobus_register(struct mii_bus *bus)
{
	if (!bus || !bus->name || !bus->read || !bus->write)
		return -EINVAL;
	if (bus->state != MDIOBUS_ALLOCATED && bus->state != MDIOBUS_UNREGISTERED)
		return -EINVAL;

	bus->dev.parent = bus->parent;
	bus->dev.dev_class = &mdio_bus_class;
	int err;
	if (bus->state == MDIOBUS_ALLOCATED) {
		dev_set_name(&bus->dev, "%s", bus->id);
		err = device_register(&bus->dev);
	} else {
		err = device_add(&bus->dev);
	}
	if (err) {
		printk(KERN_ERR "mii_bus %s failed to register\n", bus->id);
		return -EINVAL;
	}

	mutex_init(&bus->mdio_lock, "&bus->mdio_lock");
	if (bus->reset)
		bus->reset(bus);

	for (int i = 0; i < PHY_MAX_ADDR; i++) {
		if (bus->phy_mask & (1u << i))
			continue;
		struct phy_device *phy = mdiobus_scan(bus, i);
		if (IS_ERR(phy)) {
			mdiobus_drop_phys(bus, i);
			device_del(&bus->dev);
			// The device still holds its first reference: mdiobus_free
			// drops it.
			bus->state = MDIOBUS_UNREGISTERED;
			return (int)PTR_ERR(phy);
		}
	}

	bus->state = MDIOBUS_REGISTERED;
	printk(KERN_INFO "%s: probed\n", bus->name);
	return 0;
}

void mdiobus_unregister(struct mii_bus *bus)
{
	if (!bus || bus->state != MDIOBUS_REGISTERED) {
		printk(KERN_ERR "mdio bus %s: unregistered while not registered\n", bus ? bus->id : "(null)");
		return;
	}
	bus->state = MDIOBUS_UNREGISTERED;
	device_del(&bus->dev);
	mdiobus_drop_phys(bus, PHY_MAX_ADDR);
}

// A bus that was once registered goes with its device's last reference;
// one still registered is left alone rather than freed under its users.
void mdiobus_free(struct mii_bus *bus)
{
	if (!bus)
		return;
	switch (bus->state) {
	case MDIOBUS_ALLOCATED:
		kfree(bus);
		return;
	case MDIOBUS_UNREGISTERED:
		bus->state = MDIOBUS_RELEASED;
		put_device(&bus->dev);
		return;
	default:
		printk(KERN_ERR "mdio bus %s: freed while in state %d\n", bus->id, bus->state);
		return;
	}
}

struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr)
{
	struct phy_device *phydev = get_phy_device(bus, addr);
	if (IS_ERR_OR_NULL(phydev))
		return phydev;
	if (phy_device_register(phydev)) {
		phy_device_free(phydev);
		return nullptr;
	}
	return phydev;
}

int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum)
{
	mutex_lock(&bus->mdio_lock);
	int ret = bus->read(bus, addr, (int)regnum);
	mutex_unlock(&bus->mdio_lock);
	return ret;
}

int mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val)
{
	mutex_lock(&bus->mdio_lock);
	int ret = bus->write(bus, addr, (int)regnum, val);
	mutex_unlock(&bus->mdio_lock);
	return ret;
}

}

EXPORT_SYMBOL(mdio_bus_type);
EXPORT_SYMBOL(mdio_bus_class);
EXPORT_SYMBOL(mdiobus_alloc_size);
EXPORT_SYMBOL(mdiobus_register);
EXPORT_SYMBOL(mdiobus_unregister);
EXPORT_SYMBOL(mdiobus_free);
EXPORT_SYMBOL(mdiobus_scan);
EXPORT_SYMBOL(mdiobus_read);
EXPORT_SYMBOL(mdiobus_write);
