// include/orvane/phy.h: MDIO buses, the PHYs on them and the PHY drivers.
// A bus is a class device "mdio_bus" with register access supplied by its
// bus driver; each PHY is a device of the bus type "mdio_bus" named
// "<bus id>:<address>", bound to a PHY driver by its identifier, driven
// once a second by its state machine, which tells the MAC driver of link
// changes through the callback given at connect time.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/mutex.h>
#include <orvane/workqueue.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/mii.h>
#include <orvane/abi/ethtool.h>

#define PHY_MAX_ADDR 32
#define PHY_POLL -1
#define MII_BUS_ID_SIZE 17
#define PHY_ID_FMT "%s:%02x"
#define MII_ADDR_C45 (1 << 30) // an address on a clause-45 bus

// Link modes (SUPPORTED_*), speeds and duplex are the ethtool ones.
#define PHY_BASIC_FEATURES 0x02cf // 10/100 half and full, autoneg, TP, MII
#define PHY_GBIT_FEATURES 0x02ff  // the basic ones and 1000 half and full

#define DUPLEX_UNKNOWN -1

#define PHY_INTERRUPT_DISABLED 0
#define PHY_INTERRUPT_ENABLED 0x80000000u

// phy_driver flags.
#define PHY_HAS_INTERRUPT 0x1
#define PHY_HAS_MAGICANEG 0x2 // never force a setting when negotiation times out

#define PHY_STATE_TIME 1000 // ticks between state-machine runs
#define PHY_AN_TIMEOUT 10   // runs before negotiation is given up

#define PHY_ANY_ID "MATCH ANY PHY"
#define PHY_ANY_UID 0xffffffffu

enum phy_interface_t {
	PHY_INTERFACE_MODE_MII = 0,
	PHY_INTERFACE_MODE_GMII = 1,
	PHY_INTERFACE_MODE_SGMII = 2,
	PHY_INTERFACE_MODE_TBI = 3,
	PHY_INTERFACE_MODE_RMII = 4,
	PHY_INTERFACE_MODE_RGMII = 5,
	PHY_INTERFACE_MODE_RGMII_ID = 6,
	PHY_INTERFACE_MODE_RGMII_RXID = 7,
	PHY_INTERFACE_MODE_RGMII_TXID = 8,
	PHY_INTERFACE_MODE_RTBI = 9,
	PHY_INTERFACE_MODE_XGMII = 10,
};

enum phy_state {
	PHY_DOWN = 0,
	PHY_STARTING = 1,
	PHY_READY = 2,
	PHY_PENDING = 3,
	PHY_UP = 4,
	PHY_AN = 5,
	PHY_RUNNING = 6,
	PHY_NOLINK = 7,
	PHY_FORCING = 8,
	PHY_CHANGELINK = 9,
	PHY_HALTED = 10,
	PHY_RESUMING = 11,
};

enum mii_bus_state {
	MDIOBUS_ALLOCATED = 1,
	MDIOBUS_REGISTERED = 2,
	MDIOBUS_UNREGISTERED = 3,
	MDIOBUS_RELEASED = 4,
};

extern "C" {
struct net_device;
struct ethtool_cmd;
struct mii_ioctl_data;

struct mii_bus {
	const char *name;
	char id[MII_BUS_ID_SIZE];
	void *priv;
	int (*read)(struct mii_bus *bus, int phy_id, int regnum);
	int (*write)(struct mii_bus *bus, int phy_id, int regnum, u16 val);
	int (*reset)(struct mii_bus *bus);
	struct mutex mdio_lock;
	struct device *parent;
	enum mii_bus_state state;
	struct device dev;
	struct phy_device *phy_map[PHY_MAX_ADDR];
	u32 phy_mask; // bit n: do not scan address n
	int *irq;     // PHY_MAX_ADDR entries (PHY_POLL = poll), or null
};

struct phy_device {
	struct phy_driver *drv;
	struct mii_bus *bus;
	struct device dev;
	u32 phy_id;
	enum phy_state state;
	u32 dev_flags;
	u16 forced_link; // link taken as up at 1000/full whatever the partner
	u16 fibre;       // runs a 1000BASE-X fibre interface (set by its driver)
	u8 is_c45;
	enum phy_interface_t interface;
	u32 addr;
	int speed;
	int duplex;
	int pause;
	int asym_pause;
	int link;
	u32 interrupts;
	u32 supported;
	u32 advertising;
	u32 c45_devs; // clause-45 devices in package
	int autoneg;
	int link_timeout;
	int irq;
	void *priv;
	struct work phy_queue;
	struct delayed_work state_queue;
	atomic_t irq_disable;
	struct mutex lock;
	struct net_device *attached_dev;
	void (*adjust_link)(struct net_device *dev);
	void (*adjust_state)(struct net_device *dev);
};

struct phy_driver {
	u32 phy_id;
	const char *name;
	u32 phy_id_mask;
	u32 features;
	u32 flags;
	int (*config_init)(struct phy_device *phydev);
	int (*probe)(struct phy_device *phydev);
	int (*suspend)(struct phy_device *phydev);
	int (*resume)(struct phy_device *phydev);
	int (*config_aneg)(struct phy_device *phydev);
	int (*read_status)(struct phy_device *phydev);
	int (*ack_interrupt)(struct phy_device *phydev);
	int (*config_intr)(struct phy_device *phydev);
	int (*did_interrupt)(struct phy_device *phydev);
	void (*remove)(struct phy_device *phydev);
	// >0: negotiation is complete though the status register does not
	// say so; <0: an error.
	int (*aneg_complete)(struct phy_device *phydev);
	struct driver_desc driver;
};

struct phy_fixup {
	struct list_head list;
	char bus_id[20];
	u32 phy_uid;
	u32 phy_uid_mask;
	int (*run)(struct phy_device *phydev);
};

static inline struct phy_device *to_phy_device(struct device *dev) { return container_of(dev, struct phy_device, dev); }
static inline struct phy_driver *to_phy_driver(struct driver_desc *drv)
{
	return container_of(drv, struct phy_driver, driver);
}

extern struct bus_type mdio_bus_type;
extern struct device_class mdio_bus_class;

// Buses.
struct mii_bus *mdiobus_alloc_size(size_t size);
static inline struct mii_bus *mdiobus_alloc(void) { return mdiobus_alloc_size(0); }
int mdiobus_register(struct mii_bus *bus);
void mdiobus_unregister(struct mii_bus *bus);
void mdiobus_free(struct mii_bus *bus);
// The PHY at addr, null when nothing is there, or an error pointer.
struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr);
// Under mdio_lock; they sleep, so never from interrupt context.
int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum);
int mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val);

static inline int phy_read(struct phy_device *phydev, u32 regnum)
{
	return mdiobus_read(phydev->bus, (int)phydev->addr, regnum);
}
static inline int phy_write(struct phy_device *phydev, u32 regnum, u16 val)
{
	return mdiobus_write(phydev->bus, (int)phydev->addr, regnum, val);
}

// PHY objects.
int get_phy_id(struct mii_bus *bus, int addr, u32 *phy_id);
struct phy_device *get_phy_device(struct mii_bus *bus, int addr);
struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id);
int phy_device_register(struct phy_device *phydev);
void phy_device_free(struct phy_device *phydev);
int phy_register_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *));
int phy_register_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *));
int phy_register_fixup_for_id(const char *bus_id, int (*run)(struct phy_device *));
int phy_scan_fixups(struct phy_device *phydev);

// Attaching to a MAC.
int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, enum phy_interface_t interface);
struct phy_device *phy_attach(struct net_device *dev, const char *bus_id, u32 flags, enum phy_interface_t interface);
int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       u32 flags, enum phy_interface_t interface);
struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       u32 flags, enum phy_interface_t interface);
void phy_detach(struct phy_device *phydev);
void phy_disconnect(struct phy_device *phydev);

// Operation.
void phy_start(struct phy_device *phydev);
void phy_stop(struct phy_device *phydev);
int phy_start_aneg(struct phy_device *phydev);
void phy_sanitize_settings(struct phy_device *phydev);
void phy_start_machine(struct phy_device *phydev, void (*handler)(struct net_device *));
void phy_stop_machine(struct phy_device *phydev);
void phy_state_machine(struct work *work);
int phy_start_interrupts(struct phy_device *phydev);
int phy_stop_interrupts(struct phy_device *phydev);
int phy_enable_interrupts(struct phy_device *phydev);
int phy_disable_interrupts(struct phy_device *phydev);
int phy_ethtool_gset(struct phy_device *phydev, struct ethtool_cmd *cmd);
int phy_ethtool_sset(struct phy_device *phydev, struct ethtool_cmd *cmd);
int phy_mii_ioctl(struct phy_device *phydev, struct mii_ioctl_data *mii_data, int cmd);
void phy_print_status(struct phy_device *phydev);

// Drivers.
int phy_driver_register(struct phy_driver *new_driver);
void phy_driver_unregister(struct phy_driver *drv);
int genphy_config_advert(struct phy_device *phydev);
int genphy_setup_forced(struct phy_device *phydev);
int genphy_restart_aneg(struct phy_device *phydev);
int genphy_config_aneg(struct phy_device *phydev);
int genphy_update_link(struct phy_device *phydev);
int genphy_read_status(struct phy_device *phydev);
int genphy_suspend(struct phy_device *phydev);
int genphy_resume(struct phy_device *phydev);
int gen10g_config_advert(struct phy_device *phydev);
int gen10g_restart_aneg(struct phy_device *phydev);
int gen10g_config_aneg(struct phy_device *phydev);
int gen10g_read_status(struct phy_device *phydev);
int gen10g_suspend(struct phy_device *phydev);
int gen10g_resume(struct phy_device *phydev);

// The Vitesse RGMII skew setting, for board code.
int vsc824x_add_skew(struct phy_device *phydev);

// Start-up: the bus type and class, then the two generic drivers.
int phy_init(void);
}
