// orvane:host-build
// PHY devices: finding them on a bus, the fix-ups boards hang on them,
// binding PHY drivers, attaching a PHY to a MAC, and the two generic
// drivers used when no chip driver claims a PHY.
#include <orvane/phy.h>
#include <orvane/netdevice.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <asm/board_cpld.h>

namespace {

// The route processor's PHY at address 1 of the SoC's bus is not read: it
// has a fixed identity and a link that is always up.
constexpr const char *FIXED_PHY_BUS_NAME = "Freescale PowerQUICC MII Bus";
constexpr int FIXED_PHY_ADDR = 1;
// Handed to phy_device_create in place of an ID read from the bus, so drivers and fix-ups match on
// it as on any other.
constexpr u32 FIXED_PHY_ID = 0x01410cc1;

// The 10/100 modes, taken away from the PHYs at the lowest addresses.
constexpr u32 PHY_10_100_MODES = SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full | SUPPORTED_100baseT_Half |
				  SUPPORTED_100baseT_Full;
// Addresses 0, 1 and 2 lose the modes in phy_probe; address 3 is the first to keep them.
constexpr u32 PHY_LOW_ADDRS = 3;

// Clause-45 registers of the generic 10G driver.
constexpr u32 C45_DEV_PHYXS = 4;
constexpr u32 C45_STAT1 = 1;
constexpr u32 C45_STAT1_LINK = 0x0004;
constexpr u32 C45_STAT2 = 8;
// The top two bits must read 10: 0x8000 means a device is there, while 0x0000 and an undriven
// 0xffff do not.
constexpr u32 C45_STAT2_PRESENT_MASK = 0xc000;
constexpr u32 C45_STAT2_PRESENT = 0x8000;
// The two registers form one 32-bit map, this one the low half, in which bit n stands for device
// n.
constexpr u32 C45_DEVS_LO = 5;
constexpr u32 C45_DEVS_HI = 6;

// The bits of register 4 the generic driver owns: the 10/100 modes,
// 100BASE-T4 and the two pause bits.
constexpr int GENPHY_ADV_OWNED = 0x0fe0;

// Packs device and register into one number beside the clause-45 flag: device 4, register 2 gives
// the flag plus 0x40002. A register above 0xffff would spill into the device number.
constexpr u32 c45_reg(u32 devad, u32 reg) { return (u32)MII_ADDR_C45 | (devad << 16) | reg; }

// Kept in order of registration, which is the order in which phy_scan_fixups runs them.
LIST_HEAD(phy_fixup_list);
// Held while a fix-up runs, so a fix-up must not register another or start a scan itself.
DEFINE_MUTEX(phy_fixup_lock);

// --- The generic 1G driver ---

int genphy_config_init(struct phy_device *phydev)
{
	// The port types are claimed without asking; the modes below come from the status registers.
	u32 features = SUPPORTED_TP | SUPPORTED_MII | SUPPORTED_AUI | SUPPORTED_FIBRE | SUPPORTED_BNC;

	int val = phy_read(phydev, MII_BMSR);
	if (val < 0)
		return val;
	if (val & BMSR_ANEGCAPABLE)
		features |= SUPPORTED_Autoneg;
	if (val & BMSR_100FULL)
		features |= SUPPORTED_100baseT_Full;
	if (val & BMSR_100HALF)
		features |= SUPPORTED_100baseT_Half;
	if (val & BMSR_10FULL)
		features |= SUPPORTED_10baseT_Full;
	if (val & BMSR_10HALF)
		features |= SUPPORTED_10baseT_Half;
	// The gigabit modes are in a second status register, which is read only if the first says it
	// exists.
	if (val & BMSR_ESTATEN) {
		val = phy_read(phydev, MII_ESTATUS);
		if (val < 0)
			return val;
		if (val & ESTATUS_1000_TFULL)
			features |= SUPPORTED_1000baseT_Full;
		if (val & ESTATUS_1000_THALF)
			features |= SUPPORTED_1000baseT_Half;
	}
	// Replaces the set phy_probe took from the driver, which is empty for the generic driver as
	// its features are 0.
	phydev->supported = features;
	phydev->advertising = features;
	return 0;
}

// --- The generic 10G driver ---

int gen10g_config_init(struct phy_device *phydev)
{
	phydev->supported = SUPPORTED_10000baseT_Full;
	phydev->advertising = SUPPORTED_10000baseT_Full;

	// The first device that reports itself present supplies the map for the whole package. A
	// failed presence read just moves on to the next device, but a failed map read ends the
	// set-up.
	for (u32 devad = 1; devad <= 5; devad++) {
		int stat2 = phy_read(phydev, c45_reg(devad, C45_STAT2));
		if (stat2 < 0 || ((u32)stat2 & C45_STAT2_PRESENT_MASK) != C45_STAT2_PRESENT)
			continue;
		int lo = phy_read(phydev, c45_reg(devad, C45_DEVS_LO));
		if (lo < 0)
			return lo;
		int hi = phy_read(phydev, c45_reg(devad, C45_DEVS_HI));
		if (hi < 0)
			return hi;
		// A low half of 0x001a and a high half of 0 give 0x1a: devices 1, 3 and 4, the ones
		// gen10g_read_status will ask.
		phydev->c45_devs = ((u32)(hi & 0xffff) << 16) | (u32)(lo & 0xffff);
		return 0;
	}
	// No device from 1 to 5 answered as present, so there is no map to take the link from.
	return -ENODEV;
}

int genphy_set_pdown(struct phy_device *phydev, bool down)
{
	// Keeps the read and the write together against others that hold the PHY lock; callers must
	// not hold it already.
	mutex_lock(&phydev->lock);
	int value = phy_read(phydev, MII_BMCR);
	// Starts as the read result, so a failed read is returned and the write is skipped.
	int err = value;
	if (value >= 0)
		err = phy_write(phydev, MII_BMCR, (u16)(down ? value | BMCR_PDOWN : value & ~BMCR_PDOWN));
	mutex_unlock(&phydev->lock);
	return err < 0 ? err : 0;
}

// With a full mask this matches just the ID of all ones, which get_phy_device takes for an empty
// address. The driver is therefore bound by hand in phy_bind_generic. It is still registered, as
// that fills in its probe and bus.
struct phy_driver genphy_driver = {
	.phy_id = 0xffffffff,
	.name = "Generic PHY",
	.phy_id_mask = 0xffffffff,
	.features = 0,
	.config_init = genphy_config_init,
	.suspend = genphy_suspend,
	.resume = genphy_resume,
	.config_aneg = genphy_config_aneg,
	.read_status = genphy_read_status,
};

// Like genphy_driver it is bound by hand, for XGMII or clause-45 PHYs.
struct phy_driver gen10g_driver = {
	.phy_id = 0xffffffff,
	.name = "Generic 10G PHY",
	.phy_id_mask = 0xffffffff,
	.features = 0,
	.config_init = gen10g_config_init,
	.suspend = gen10g_suspend,
	.resume = gen10g_resume,
	.config_aneg = gen10g_config_aneg,
	.read_status = gen10g_read_status,
};

// Runs when the last reference goes; a PHY must not be freed in another way once device_initialize
// has run.
void phy_device_release(struct device *dev) { kfree(to_phy_device(dev)); }

// Name and ID must both fit, and either may be a wildcard. An ID of 0x01410cc0 under mask
// 0xfffffff0 fits a PHY with 0x01410cc1, as the last digit is not compared.
bool phy_needs_fixup(struct phy_device *phydev, struct phy_fixup *fixup)
{
	if (strcmp(fixup->bus_id, dev_name(&phydev->dev)) != 0 && strcmp(fixup->bus_id, PHY_ANY_ID) != 0)
		return false;
	return fixup->phy_uid == PHY_ANY_UID ||
	       (fixup->phy_uid & fixup->phy_uid_mask) == (phydev->phy_id & fixup->phy_uid_mask);
}

int phy_probe(struct device *dev)
{
	struct phy_device *phydev = to_phy_device(dev);
	struct phy_driver *phydrv = to_phy_driver(dev->driver);
	int err = 0;

	phydev->drv = phydrv;
	// A driver that cannot handle interrupts overrides the bus's IRQ number, so the state machine
	// polls this PHY.
	if (!(phydrv->flags & PHY_HAS_INTERRUPT))
		phydev->irq = PHY_POLL;

	mutex_lock(&phydev->lock);
	phydev->supported = phydrv->features;
	phydev->advertising = phydrv->features;
	if (phydev->addr < PHY_LOW_ADDRS) {
		phydev->supported &= ~PHY_10_100_MODES;
		phydev->advertising &= ~PHY_10_100_MODES;
	}
	printk(KERN_INFO "VESK: phy %d feat %08x supported %08x advert %08x\n", (int)phydev->addr, phydrv->features,
	       phydev->supported, phydev->advertising);
	// From here phy_start can move the PHY to PHY_UP. It is set before the driver's probe, which
	// runs with the lock held and so must not take it.
	phydev->state = PHY_READY;
	if (phydrv->probe)
		err = phydrv->probe(phydev);
	mutex_unlock(&phydev->lock);
	return err;
}

int phy_remove(struct device *dev)
{
	struct phy_device *phydev = to_phy_device(dev);

	mutex_lock(&phydev->lock);
	// In this state a step does nothing, so the state machine makes no use of the driver that is
	// going away.
	phydev->state = PHY_DOWN;
	mutex_unlock(&phydev->lock);
	if (phydev->drv && phydev->drv->remove)
		phydev->drv->remove(phydev);
	// The bus's suspend and resume test this pointer and skip a PHY without a driver.
	phydev->drv = nullptr;
	return 0;
}

int match_phy_name(struct device *dev, void *data) { return strcmp(dev_name(dev), (const char *)data) == 0; }

struct phy_device *phy_find_by_name(const char *bus_id)
{
	// Compares with the device name, which phy_device_create builds from the bus id and the
	// address.
	struct device *d = bus_find_device(&mdio_bus_type, nullptr, (void *)bus_id, match_phy_name);
	if (!d) {
		printk(KERN_ERR "PHY %s not found\n", bus_id);
		return nullptr;
	}
	// The PHY lives as long as its bus; the MAC holds no reference.
	put_device(d);
	return to_phy_device(d);
}

// Binds a generic driver to a PHY no chip driver took.
int phy_bind_generic(struct phy_device *phydev, enum phy_interface_t interface)
{
	struct phy_driver *drv = interface == PHY_INTERFACE_MODE_XGMII || phydev->is_c45 ? &gen10g_driver : &genphy_driver;
	struct device *d = &phydev->dev;

	d->driver = &drv->driver;
	// Calls phy_probe directly, since the bus match would not pick this driver. phy_init must have
	// registered it first, or the pointer would not be set.
	int err = drv->driver.probe(d);
	if (err >= 0)
		err = device_bind_driver(d);
	if (err) {
		// Undoes both pointers, so that a later attach sees an unbound PHY and may try again.
		d->driver = nullptr;
		phydev->drv = nullptr;
		return err;
	}
	return 0;
}

// Compares addresses of the two driver records, so a chip driver is never taken for a generic one
// whatever its ID.
bool phy_driver_is_generic(struct phy_device *phydev)
{
	return phydev->dev.driver == &genphy_driver.driver || phydev->dev.driver == &gen10g_driver.driver;
}

} // namespace

extern "C" {

// --- PHY objects ---

struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id)
{
	auto *dev = (struct phy_device *)kzalloc(sizeof(struct phy_device), GFP_KERNEL);
	if (!dev)
		return (struct phy_device *)ERR_PTR(-ENOMEM);

	// Drops the clause-45 flag and keeps the index inside phy_map and the bus's IRQ table. This
	// works as a mask because PHY_MAX_ADDR is a power of two.
	u32 a = (u32)addr & (PHY_MAX_ADDR - 1);
	dev->dev.release = phy_device_release;
	dev->speed = 0;
	dev->duplex = DUPLEX_UNKNOWN;
	dev->pause = 0;
	dev->asym_pause = 0;
	dev->link = 1;
	dev->interface = PHY_INTERFACE_MODE_GMII;
	dev->autoneg = AUTONEG_ENABLE;
	// Taken from the full addr, as the masked one has lost the flag.
	dev->is_c45 = (addr & MII_ADDR_C45) != 0;
	dev->addr = a;
	dev->phy_id = (u32)phy_id;
	dev->bus = bus;
	dev->dev.parent = bus->parent;
	dev->dev.bus = &mdio_bus_type;
	// A bus without an IRQ table has all its PHYs polled.
	dev->irq = bus->irq ? bus->irq[a] : PHY_POLL;
	dev->state = PHY_DOWN;
	dev_set_name(&dev->dev, PHY_ID_FMT, bus->id, a);
	mutex_init(&dev->lock, "&dev->lock");
	atomic_set(&dev->irq_disable, 0);
	INIT_DELAYED_WORK(&dev->state_queue, phy_state_machine);
	// The interrupt work gets its function when interrupts are started.
	INIT_WORK(&dev->phy_queue, nullptr);
	// From here the reference count owns the memory: give the PHY up with phy_device_free, not
	// kfree.
	device_initialize(&dev->dev);
	return dev;
}

// Each read takes the bus lock, so the caller must not hold it. A failed read of either half gives
// -EIO whatever the bus driver returned, and phy_id is then left unset.
int get_phy_id(struct mii_bus *bus, int addr, u32 *phy_id)
{
	int hi, lo;
	if (addr & MII_ADDR_C45) {
		// The flag moves from the address to the register number, where c45_reg puts it for the
		// bus driver.
		int a = addr & ~MII_ADDR_C45;
		hi = mdiobus_read(bus, a, c45_reg(C45_DEV_PHYXS, MII_PHYSID1));
		if (hi < 0)
			return -EIO;
		lo = mdiobus_read(bus, a, c45_reg(C45_DEV_PHYXS, MII_PHYSID2));
	} else {
		hi = mdiobus_read(bus, addr, MII_PHYSID1);
		if (hi < 0)
			return -EIO;
		lo = mdiobus_read(bus, addr, MII_PHYSID2);
	}
	// Both halves are good: 0x0141 and 0x0cc1 join to 0x01410cc1, the first read being the high
	// half.
	if (lo < 0)
		return -EIO;
	*phy_id = ((u32)(hi & 0xffff) << 16) | (u32)(lo & 0xffff);
	return 0;
}

// Has three results: a PHY, null for an address where nothing answers, or an error pointer.
// mdiobus_register goes on after null but gives up the whole scan on an error, so the two must
// stay distinct.
struct phy_device *get_phy_device(struct mii_bus *bus, int addr)
{
	if (drev_bdtype == BOARD_TYPE_RP && addr == FIXED_PHY_ADDR && bus->name &&
	    strcmp(bus->name, FIXED_PHY_BUS_NAME) == 0) {
		struct phy_device *phydev = phy_device_create(bus, addr, (int)FIXED_PHY_ID);
		// forced_link makes the state machine treat the link as up whatever the registers say.
		if (!IS_ERR(phydev))
			phydev->forced_link = 1;
		return phydev;
	}

	u32 phy_id = 0;
	int r = get_phy_id(bus, addr, &phy_id);
	if (r)
		return (struct phy_device *)ERR_PTR(r);
	// Nothing drives the lines: no PHY at this address.
	if ((phy_id & 0x1fffffff) == 0x1fffffff)
		return nullptr;
	return phy_device_create(bus, addr, (int)phy_id);
}

int phy_device_register(struct phy_device *phydev)
{
	struct mii_bus *bus = phydev->bus;
	u32 addr = phydev->addr;

	// An address holds one PHY; a second one is refused and the first stays in the map.
	if (bus->phy_map[addr])
		return -EINVAL;
	bus->phy_map[addr] = phydev;
	// Fix-ups run before device_add, which may bind a driver, so the driver meets a PHY already
	// patched.
	phy_scan_fixups(phydev);
	int err = device_add(&phydev->dev);
	if (err) {
		printk(KERN_ERR "phy %d failed to register\n", (int)addr);
		// The map must not keep a PHY the caller will free, as mdiobus_scan does on failure.
		bus->phy_map[addr] = nullptr;
	}
	return err;
}

void phy_device_free(struct phy_device *phydev) { put_device(&phydev->dev); }

// --- Fix-ups ---

int phy_register_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *))
{
	auto *fixup = (struct phy_fixup *)kzalloc(sizeof(struct phy_fixup), GFP_KERNEL);
	if (!fixup)
		return -ENOMEM;
	// A bus id longer than the field is cut off, and would then no longer match the full device
	// name.
	strlcpy(fixup->bus_id, bus_id, sizeof(fixup->bus_id));
	fixup->phy_uid = phy_uid;
	fixup->phy_uid_mask = phy_uid_mask;
	fixup->run = run;

	mutex_lock(&phy_fixup_lock);
	list_add_tail(&fixup->list, &phy_fixup_list);
	mutex_unlock(&phy_fixup_lock);
	return 0;
}

int phy_register_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *))
{
	return phy_register_fixup(PHY_ANY_ID, phy_uid, phy_uid_mask, run);
}

int phy_register_fixup_for_id(const char *bus_id, int (*run)(struct phy_device *))
{
	// The mask has no effect here, as the wildcard ID is accepted before any mask is applied.
	return phy_register_fixup(bus_id, PHY_ANY_UID, 0xffffffffu, run);
}

// Runs each matching fix-up until one fails, and returns that error. Positive results become 0. It
// is called at registration, on attaching and after a reset through the MII ioctl, so a fix-up
// must stand being run repeatedly.
int phy_scan_fixups(struct phy_device *phydev)
{
	int err = 0;
	mutex_lock(&phy_fixup_lock);
	struct phy_fixup *fixup;
	list_for_each_entry(fixup, &phy_fixup_list, list) {
		if (!phy_needs_fixup(phydev, fixup))
			continue;
		err = fixup->run(phydev);
		if (err < 0)
			break;
		err = 0;
	}
	mutex_unlock(&phy_fixup_lock);
	return err;
}

// --- Attaching to a MAC ---

int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, enum phy_interface_t interface)
{
	// Remembers whether the generic driver was bound by this call, so that a failed set-up
	// releases that one and leaves a chip driver bound.
	bool bound_here = false;
	if (!phydev->dev.driver) {
		int err = phy_bind_generic(phydev, interface);
		if (err)
			return err;
		bound_here = true;
	}

	// A PHY serves one MAC at a time; phy_detach must clear this before another can attach.
	if (phydev->attached_dev) {
		printk(KERN_ERR "%s %s: PHY already attached\n", dev_driver_string(&dev->dev), dev_name(&dev->dev));
		return -EBUSY;
	}

	phydev->attached_dev = dev;
	dev->phydev = phydev;
	phydev->dev_flags = flags;
	phydev->interface = interface;

	if (phydev->drv->config_init) {
		// A reset or power-up may have lost the earlier fix-ups, so they run again before the
		// driver's own set-up.
		int err = phy_scan_fixups(phydev);
		if (err >= 0)
			err = phydev->drv->config_init(phydev);
		if (err < 0) {
			// A PHY that could not be set up is not left attached.
			phydev->attached_dev = nullptr;
			dev->phydev = nullptr;
			if (bound_here)
				device_release_driver(&phydev->dev);
			return err;
		}
	}
	return 0;
}

struct phy_device *phy_attach(struct net_device *dev, const char *bus_id, u32 flags, enum phy_interface_t interface)
{
	struct phy_device *phydev = phy_find_by_name(bus_id);
	if (!phydev)
		return (struct phy_device *)ERR_PTR(-ENODEV);
	// Failure comes back as an error pointer, never null, so callers must test with IS_ERR.
	int err = phy_attach_direct(dev, phydev, flags, interface);
	return err ? (struct phy_device *)ERR_PTR(err) : phydev;
}

int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       u32 flags, enum phy_interface_t interface)
{
	int err = phy_attach_direct(dev, phydev, flags, interface);
	if (err)
		return err;
	// Set before the machine starts, so that the first step can already tell the MAC.
	phydev->adjust_link = handler;
	// Steps begin to run, but a freshly probed PHY stays in PHY_READY until phy_start is called.
	phy_start_machine(phydev, nullptr);
	if (phydev->irq > 0)
		phy_start_interrupts(phydev);
	return 0;
}

struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       u32 flags, enum phy_interface_t interface)
{
	struct phy_device *phydev = phy_find_by_name(bus_id);
	if (!phydev)
		return (struct phy_device *)ERR_PTR(-ENODEV);
	int err = phy_connect_direct(dev, phydev, handler, flags, interface);
	return err ? (struct phy_device *)ERR_PTR(err) : phydev;
}

void phy_detach(struct phy_device *phydev)
{
	// The MAC may by now point to another PHY, and that link must stay.
	if (phydev->attached_dev && phydev->attached_dev->phydev == phydev)
		phydev->attached_dev->phydev = nullptr;
	phydev->attached_dev = nullptr;
	// A generic driver was bound only for this MAC.
	if (phy_driver_is_generic(phydev))
		device_release_driver(&phydev->dev);
}

// The order matters: interrupt work queues the state machine, so interrupts stop first. The
// machine uses adjust_link and the attached MAC, so these are cleared after it has stopped.
void phy_disconnect(struct phy_device *phydev)
{
	if (phydev->irq > 0)
		phy_stop_interrupts(phydev);
	phy_stop_machine(phydev);
	phydev->adjust_link = nullptr;
	phy_detach(phydev);
}

// --- Drivers ---

int phy_driver_register(struct phy_driver *new_driver)
{
	new_driver->driver.name = new_driver->name;
	new_driver->driver.bus = &mdio_bus_type;
	// Probe and remove must be in place before driver_register, which may bind PHYs already on the
	// bus.
	new_driver->driver.probe = phy_probe;
	new_driver->driver.remove = phy_remove;

	int err = driver_register(&new_driver->driver);
	if (err) {
		printk(KERN_ERR "%s: Error %d in registering driver\n", new_driver->name, err);
		return err;
	}
	return 0;
}

void phy_driver_unregister(struct phy_driver *drv) { driver_unregister(&drv->driver); }

// Returns 1 if a register was changed, 0 if the offer already stood and a negative error
// otherwise; genphy_config_aneg restarts negotiation on 1.
int genphy_config_advert(struct phy_device *phydev)
{
	int changed = 0;

	// Only what the PHY can do is offered.
	phydev->advertising &= phydev->supported;
	u32 advertise = phydev->advertising;

	int oldadv = phy_read(phydev, MII_ADVERTISE);
	if (oldadv < 0)
		return oldadv;
	// Bits outside the owned mask stay as read. An old value of 0x01e1 leaves 0x0001, and offering
	// 100/full alone then gives 0x0101.
	int adv = oldadv & ~GENPHY_ADV_OWNED;
	if (advertise & SUPPORTED_10baseT_Half)
		adv |= ADVERTISE_10HALF;
	if (advertise & SUPPORTED_10baseT_Full)
		adv |= ADVERTISE_10FULL;
	if (advertise & SUPPORTED_100baseT_Half)
		adv |= ADVERTISE_100HALF;
	if (advertise & SUPPORTED_100baseT_Full)
		adv |= ADVERTISE_100FULL;
	if (advertise & SUPPORTED_Pause)
		adv |= ADVERTISE_PAUSE_CAP;
	if (advertise & SUPPORTED_Asym_Pause)
		adv |= ADVERTISE_PAUSE_ASYM;
	// On fibre the same register uses two of the 10/100 bit positions for the gigabit modes.
	if (phydev->fibre) {
		if (advertise & SUPPORTED_1000baseT_Half)
			adv |= ADVERTISE_1000XHALF;
		if (advertise & SUPPORTED_1000baseT_Full)
			adv |= ADVERTISE_1000XFULL;
	}
	if (adv != oldadv) {
		int err = phy_write(phydev, MII_ADVERTISE, (u16)adv);
		if (err < 0)
			return err;
		changed = 1;
	}

	// PHYs without gigabit modes may lack this register, so it is left alone for them.
	if (phydev->supported & (SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full)) {
		oldadv = phy_read(phydev, MII_CTRL1000);
		if (oldadv < 0)
			return oldadv;
		adv = oldadv & ~(ADVERTISE_1000FULL | ADVERTISE_1000HALF);
		if (advertise & SUPPORTED_1000baseT_Half)
			adv |= ADVERTISE_1000HALF;
		if (advertise & SUPPORTED_1000baseT_Full)
			adv |= ADVERTISE_1000FULL;
		if (adv != oldadv) {
			int err = phy_write(phydev, MII_CTRL1000, (u16)adv);
			if (err < 0)
				return err;
			changed = 1;
		}
	}
	return changed;
}

int genphy_setup_forced(struct phy_device *phydev)
{
	// Starts from 0 instead of the old value, so negotiation, isolation and power-down are all
	// switched off. 100/full gives 0x2100; 10 Mb/s has no speed bit.
	int ctl = 0;
	phydev->pause = 0;
	phydev->asym_pause = 0;
	if (phydev->speed == SPEED_1000)
		ctl |= BMCR_SPEED1000;
	else if (phydev->speed == SPEED_100)
		ctl |= BMCR_SPEED100;
	if (phydev->duplex == DUPLEX_FULL)
		ctl |= BMCR_FULLDPLX;
	return phy_write(phydev, MII_BMCR, (u16)ctl);
}

int genphy_restart_aneg(struct phy_device *phydev)
{
	int ctl = phy_read(phydev, MII_BMCR);
	if (ctl < 0)
		return ctl;
	ctl |= BMCR_ANENABLE | BMCR_ANRESTART;
	// An isolated PHY is cut off from the MAC, so the bit must go for the link to be of use.
	ctl &= ~BMCR_ISOLATE;
	return phy_write(phydev, MII_BMCR, (u16)ctl);
}

int genphy_config_aneg(struct phy_device *phydev)
{
	if (phydev->autoneg != AUTONEG_ENABLE)
		return genphy_setup_forced(phydev);

	int result = genphy_config_advert(phydev);
	if (result < 0)
		return result;
	if (result == 0) {
		// Nothing new to offer: restart only a PHY not negotiating now.
		int ctl = phy_read(phydev, MII_BMCR);
		if (ctl < 0)
			return ctl;
		// Negotiation is off, or the PHY is isolated, so a restart is needed although the offer is
		// unchanged.
		if (!(ctl & BMCR_ANENABLE) || (ctl & BMCR_ISOLATE))
			result = 1;
	}
	if (result > 0)
		result = genphy_restart_aneg(phydev);
	return result;
}

int genphy_update_link(struct phy_device *phydev)
{
	// The link bit latches low: the first read clears an old failure.
	int status = phy_read(phydev, MII_BMSR);
	if (status < 0)
		return status;
	// This second read gives the link as it is now.
	status = phy_read(phydev, MII_BMSR);
	if (status < 0)
		return status;
	phydev->link = (status & BMSR_LSTATUS) ? 1 : 0;
	return 0;
}

int genphy_read_status(struct phy_device *phydev)
{
	int err = genphy_update_link(phydev);
	if (err)
		return err;

	// With forced settings there is no partner offer to compare, so speed and duplex are read back
	// from the control register.
	if (phydev->autoneg != AUTONEG_ENABLE) {
		int bmcr = phy_read(phydev, MII_BMCR);
		if (bmcr < 0)
			return bmcr;
		phydev->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
		phydev->speed = (bmcr & BMCR_SPEED1000) ? SPEED_1000 : (bmcr & BMCR_SPEED100) ? SPEED_100 : SPEED_10;
		phydev->pause = 0;
		phydev->asym_pause = 0;
		return 0;
	}

	int lpagb = 0;
	if (phydev->supported & (SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full)) {
		lpagb = phy_read(phydev, MII_STAT1000);
		if (lpagb < 0)
			return lpagb;
		int adv = phy_read(phydev, MII_CTRL1000);
		if (adv < 0)
			return adv;
		// The partner's gigabit bits sit two places above our own: 0x0200, our full duplex offer,
		// moves to 0x0800. What remains is offered by both ends.
		lpagb &= adv << 2;
	}
	int lpa = phy_read(phydev, MII_LPA);
	if (lpa < 0)
		return lpa;
	int adv = phy_read(phydev, MII_ADVERTISE);
	if (adv < 0)
		return adv;
	// Keeps the modes both ends offer: 0x01e1 here and 0x41e1 from the partner leave 0x01e1, which
	// the tests below turn into 100/full.
	lpa &= adv;

	phydev->speed = SPEED_10;
	phydev->duplex = DUPLEX_HALF;
	phydev->pause = 0;
	phydev->asym_pause = 0;
	// Gives the always-up PHY a speed where the registers have no common mode; a common 1000 or
	// 100 Mb/s mode found below replaces it.
	if (phydev->forced_link) {
		phydev->speed = SPEED_1000;
		phydev->duplex = DUPLEX_FULL;
	}
	if (lpagb & (LPA_1000FULL | LPA_1000HALF)) {
		phydev->speed = SPEED_1000;
		if (lpagb & LPA_1000FULL)
			phydev->duplex = DUPLEX_FULL;
	} else if (lpa & (LPA_100FULL | LPA_100HALF)) {
		phydev->speed = SPEED_100;
		if (lpa & LPA_100FULL)
			phydev->duplex = DUPLEX_FULL;
	} else if (lpa & LPA_10FULL) {
		phydev->duplex = DUPLEX_FULL;
	}
	// Pause frames apply to full duplex alone, so half duplex keeps both flags at 0. The bits are
	// already limited to what both ends offer.
	if (phydev->duplex == DUPLEX_FULL) {
		phydev->pause = (lpa & LPA_PAUSE_CAP) ? 1 : 0;
		phydev->asym_pause = (lpa & LPA_PAUSE_ASYM) ? 1 : 0;
	}
	return 0;
}

int genphy_suspend(struct phy_device *phydev) { return genphy_set_pdown(phydev, true); }
int genphy_resume(struct phy_device *phydev) { return genphy_set_pdown(phydev, false); }

// The generic 10G driver has one fixed mode and nothing to negotiate. The 0 from
// gen10g_config_aneg still lets phy_start_aneg move the state on.
int gen10g_config_advert(struct phy_device *) { return 0; }
int gen10g_restart_aneg(struct phy_device *) { return 0; }
int gen10g_config_aneg(struct phy_device *) { return 0; }
int gen10g_suspend(struct phy_device *) { return 0; }
int gen10g_resume(struct phy_device *) { return 0; }

int gen10g_read_status(struct phy_device *phydev)
{
	phydev->speed = SPEED_10000;
	phydev->duplex = DUPLEX_FULL;
	phydev->link = 1;

	// Every device of the package must see the link.
	u32 devs = phydev->c45_devs;
	// Ends once no set bits are left: a map of 0x1a asks devices 1, 3 and 4.
	for (u32 devad = 0; devs; devad++, devs >>= 1) {
		if (!(devs & 1))
			continue;
		// The link bit latches low, so the first read clears an old failure and the second tells
		// the present state.
		int stat = phy_read(phydev, c45_reg(devad, C45_STAT1));
		if (stat >= 0)
			stat = phy_read(phydev, c45_reg(devad, C45_STAT1));
		// One device without link, or one that cannot be read, takes the whole link down; a read
		// error is not passed on, so it does not halt the PHY.
		if (stat < 0 || !((u32)stat & C45_STAT1_LINK))
			phydev->link = 0;
	}
	return 0;
}

// The class and the bus come first, as the drivers register on that bus.
int phy_init(void)
{
	int rc = class_register(&mdio_bus_class);
	if (rc)
		return rc;
	rc = bus_register(&mdio_bus_type);
	if (rc)
		goto out_class;
	rc = phy_driver_register(&genphy_driver);
	if (rc)
		goto out_bus;
	rc = phy_driver_register(&gen10g_driver);
	if (rc)
		goto out_genphy;
	return 0;

// The labels fall through, undoing in reverse order what had succeeded: a failure of the 10G
// driver removes the 1G driver, the bus and the class.
out_genphy:
	phy_driver_unregister(&genphy_driver);
out_bus:
	bus_unregister(&mdio_bus_type);
out_class:
	class_unregister(&mdio_bus_class);
	return rc;
}
// Runs before ordinary driver initcalls, so the bus and the generic drivers exist when bus and
// chip drivers register.
subsys_initcall(phy_init);

}

EXPORT_SYMBOL(phy_device_create);
EXPORT_SYMBOL(get_phy_id);
EXPORT_SYMBOL(get_phy_device);
EXPORT_SYMBOL(phy_device_register);
EXPORT_SYMBOL(phy_device_free);
EXPORT_SYMBOL(phy_register_fixup);
EXPORT_SYMBOL(phy_register_fixup_for_uid);
EXPORT_SYMBOL(phy_register_fixup_for_id);
EXPORT_SYMBOL(phy_scan_fixups);
EXPORT_SYMBOL(phy_attach_direct);
EXPORT_SYMBOL(phy_attach);
EXPORT_SYMBOL(phy_connect_direct);
EXPORT_SYMBOL(phy_connect);
EXPORT_SYMBOL(phy_detach);
EXPORT_SYMBOL(phy_disconnect);
EXPORT_SYMBOL(phy_driver_register);
EXPORT_SYMBOL(phy_driver_unregister);
EXPORT_SYMBOL(genphy_config_advert);
EXPORT_SYMBOL(genphy_setup_forced);
EXPORT_SYMBOL(genphy_restart_aneg);
EXPORT_SYMBOL(genphy_config_aneg);
EXPORT_SYMBOL(genphy_update_link);
EXPORT_SYMBOL(genphy_read_status);
EXPORT_SYMBOL(genphy_suspend);
EXPORT_SYMBOL(genphy_resume);
EXPORT_SYMBOL(gen10g_config_advert);
EXPORT_SYMBOL(gen10g_restart_aneg);
EXPORT_SYMBOL(gen10g_config_aneg);
EXPORT_SYMBOL(gen10g_read_status);
EXPORT_SYMBOL(gen10g_suspend);
EXPORT_SYMBOL(gen10g_resume);
