// include/orvane/phy.h: MDIO buses and the PHY devices on them: buses in
// the class "mdio_bus", PHYs on the bus type "mdio_bus" named
// "<bus id>:<address>", found by reading their ID registers, and attached
// to a network device with a link handler.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>

#define PHY_MAX_ADDR 32
#define PHY_POLL -1
#define MII_BUS_ID_SIZE 20
#define PHY_ID_FMT "%s:%02x"
#define MII_ADDR_C45 (1 << 30) // an address on a clause-45 bus
#define MII_PHYSID1 0x02
#define MII_PHYSID2 0x03

enum phy_interface_t {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII,
	PHY_INTERFACE_MODE_TBI,
	PHY_INTERFACE_MODE_RMII,
	PHY_INTERFACE_MODE_RGMII,
	PHY_INTERFACE_MODE_RGMII_ID,
	PHY_INTERFACE_MODE_RGMII_RXID,
	PHY_INTERFACE_MODE_RGMII_TXID,
	PHY_INTERFACE_MODE_RTBI,
};

extern "C" {
struct net_device;

struct mii_bus {
	const char *name;
	char id[MII_BUS_ID_SIZE];
	void *priv;
	int (*read)(struct mii_bus *bus, int addr, int regnum);
	int (*write)(struct mii_bus *bus, int addr, int regnum, u16 val);
	int (*reset)(struct mii_bus *bus);
	struct phy_device *phy_map[PHY_MAX_ADDR];
	u32 phy_mask; // addresses left out of the scan
	int *irq;     // PHY_MAX_ADDR entries, or null
	struct device *parent;
	struct device dev;
	bool registered;
};

struct phy_device {
	struct device dev;
	struct mii_bus *bus;
	u32 phy_id;
	int addr; // with MII_ADDR_C45 on clause-45 buses
	int irq;
	enum phy_interface_t interface;
	u32 dev_flags;
	struct net_device *attached_dev;
	void (*adjust_link)(struct net_device *dev);
};

extern struct bus_type mdio_bus_type;
extern struct device_class mdio_bus_class;

struct mii_bus *mdiobus_alloc(void);
void mdiobus_free(struct mii_bus *bus);
// Registers the bus and creates the PHYs of the addresses not masked.
int mdiobus_register(struct mii_bus *bus);
void mdiobus_unregister(struct mii_bus *bus);
int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum);

// The PHY answering at addr (its ID read over the bus), null when none
// answers, or an error pointer.
struct phy_device *get_phy_device(struct mii_bus *bus, int addr);
struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id);
int phy_device_register(struct phy_device *phydev);
void phy_device_free(struct phy_device *phydev);
// Board fix-ups for a PHY (none are registered here): 0 or an error.
int phy_scan_fixups(struct phy_device *phydev);

int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       u32 flags, enum phy_interface_t interface);
int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, enum phy_interface_t interface);
// By bus id: the PHY, or an error pointer.
struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       u32 flags, enum phy_interface_t interface);
void phy_detach(struct phy_device *phydev);

int mdio_bus_init(void);
}
