// include/orvane/mii.h: the standard MII management registers and the MII
// library, for drivers that manage a PHY without the PHY layer.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/mii.h>

// Register numbers.
#define MII_BMCR 0x00     // control
#define MII_BMSR 0x01     // status
#define MII_PHYSID1 0x02  // identifier, upper half
#define MII_PHYSID2 0x03  // identifier, lower half
#define MII_ADVERTISE 0x04
#define MII_LPA 0x05      // link partner ability
#define MII_EXPANSION 0x06
#define MII_CTRL1000 0x09
#define MII_STAT1000 0x0a
#define MII_ESTATUS 0x0f

// Control register.
#define BMCR_SPEED1000 0x0040
#define BMCR_FULLDPLX 0x0100
#define BMCR_ANRESTART 0x0200
#define BMCR_ISOLATE 0x0400
#define BMCR_PDOWN 0x0800
#define BMCR_ANENABLE 0x1000
#define BMCR_SPEED100 0x2000
#define BMCR_RESET 0x8000

// Status register.
#define BMSR_LSTATUS 0x0004
#define BMSR_ANEGCAPABLE 0x0008
#define BMSR_ANEGCOMPLETE 0x0020
#define BMSR_ESTATEN 0x0100
#define BMSR_10HALF 0x0800
#define BMSR_10FULL 0x1000
#define BMSR_100HALF 0x2000
#define BMSR_100FULL 0x4000

// Advertisement and partner registers.
#define ADVERTISE_10HALF 0x0020
#define ADVERTISE_10FULL 0x0040
#define ADVERTISE_100HALF 0x0080
#define ADVERTISE_100FULL 0x0100
#define ADVERTISE_PAUSE_CAP 0x0400
#define ADVERTISE_PAUSE_ASYM 0x0800
#define ADVERTISE_1000XFULL 0x0020 // 1000BASE-X meaning of the same bits
#define ADVERTISE_1000XHALF 0x0040
#define ADVERTISE_ALL 0x01e0
#define LPA_10HALF 0x0020
#define LPA_10FULL 0x0040
#define LPA_100HALF 0x0080
#define LPA_100FULL 0x0100
#define LPA_PAUSE_CAP 0x0400
#define LPA_PAUSE_ASYM 0x0800

// 1000BASE-T control and status, extended status.
#define ADVERTISE_1000HALF 0x0100
#define ADVERTISE_1000FULL 0x0200
#define LPA_1000HALF 0x0400
#define LPA_1000FULL 0x0800
#define ESTATUS_1000_THALF 0x1000
#define ESTATUS_1000_TFULL 0x2000

extern "C" {
struct net_device;
struct ethtool_cmd;

// What a driver tells the library of its PHY.
struct mii_if_info {
	int phy_id;
	int advertising; // cached register 4
	int phy_id_mask;
	int reg_num_mask;
	unsigned int full_duplex : 1;
	unsigned int force_media : 1;
	unsigned int supports_gmii : 1;
	struct net_device *dev;
	int (*mdio_read)(struct net_device *dev, int phy_id, int location);
	void (*mdio_write)(struct net_device *dev, int phy_id, int location, int val);
};

int mii_ethtool_gset(struct mii_if_info *mii, struct ethtool_cmd *ecmd);
int mii_ethtool_sset(struct mii_if_info *mii, struct ethtool_cmd *ecmd);
int mii_check_gmii_support(struct mii_if_info *mii);
int mii_link_ok(struct mii_if_info *mii);
int mii_nway_restart(struct mii_if_info *mii);
// SIOCGMIIPHY/SIOCGMIIREG/SIOCSMIIREG; *duplex_changed tells whether a
// write changed the full-duplex flag.
int generic_mii_ioctl(struct mii_if_info *mii, struct mii_ioctl_data *mii_data, int cmd,
		      unsigned int *duplex_changed);
// 1 when the link came up with a new duplex (or init_media), else 0.
unsigned int mii_check_media(struct mii_if_info *mii, unsigned int ok_to_print, unsigned int init_media);
void mii_check_link(struct mii_if_info *mii);
}
