// The MII library: link settings, link state and the register ioctls of a
// PHY that its driver reaches through its own read and write routines,
// without the PHY layer. Loadable drivers use it; nothing built in does.
#include <orvane/mii.h>
#include <orvane/netdevice.h>
#include <orvane/abi/ethtool.h>
#include <orvane/abi/if.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Translates between ethtool's settings and a PHY's standard registers, and keeps the driver's
// carrier state in step with the link. All register access goes through the driver's own callbacks
// in mii_if_info. That structure also holds the shared state: force_media marks a fixed setting,
// advertising caches what was last offered, and full_duplex holds the last known duplex. Setting
// the link or writing registers by ioctl updates these fields, and the media check later relies on
// them. No lock is taken here.
constexpr u32 MODES_10_100 = SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full | SUPPORTED_100baseT_Half |
			     SUPPORTED_100baseT_Full;
constexpr u32 MODES_1000 = SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full;
constexpr int ADVERTISE_100BASE4 = 0x0200;

int mii_rd(struct mii_if_info *mii, int reg) { return mii->mdio_read(mii->dev, mii->phy_id, reg); }
void mii_wr(struct mii_if_info *mii, int reg, int val) { mii->mdio_write(mii->dev, mii->phy_id, reg, val); }

// The 10/100 modes of an advertisement or partner register.
u32 an_modes(int reg)
{
	// One routine serves both registers because the partner register has its 10/100 ability bits
	// in the same positions as the advertisement register.
	u32 modes = 0;
	if (reg & ADVERTISE_10HALF)
		modes |= SUPPORTED_10baseT_Half;
	if (reg & ADVERTISE_10FULL)
		modes |= SUPPORTED_10baseT_Full;
	if (reg & ADVERTISE_100HALF)
		modes |= SUPPORTED_100baseT_Half;
	if (reg & ADVERTISE_100FULL)
		modes |= SUPPORTED_100baseT_Full;
	return modes;
}

// The best mode both ends have, of the 10/100 register bits.
int best_common(int common)
{
	// Tested from best to worst, so the order is the priority. With nothing in common the result
	// is still 10 Mb/s half duplex.
	if (common & LPA_100FULL)
		return LPA_100FULL;
	if (common & LPA_100HALF)
		return LPA_100HALF;
	if (common & LPA_10FULL)
		return LPA_10FULL;
	return LPA_10HALF;
}

} // namespace

extern "C" {

int mii_ethtool_gset(struct mii_if_info *mii, struct ethtool_cmd *ecmd)
{
	ecmd->supported = MODES_10_100 | SUPPORTED_Autoneg | SUPPORTED_TP | SUPPORTED_MII;
	if (mii->supports_gmii)
		ecmd->supported |= MODES_1000;
	ecmd->port = PORT_MII;
	ecmd->transceiver = XCVR_INTERNAL;
	ecmd->phy_address = (u8)mii->phy_id;
	ecmd->mdio_support = ETH_MDIO_SUPPORTS_C22;
	ecmd->advertising = SUPPORTED_TP | SUPPORTED_MII;
	ecmd->lp_advertising = 0;

	int bmcr = mii_rd(mii, MII_BMCR);
	int bmsr = mii_rd(mii, MII_BMSR);
	int ctrl1000 = 0, stat1000 = 0;
	// The gigabit registers are read only on parts that have them; otherwise both values stay 0
	// and the gigabit tests below fail by themselves.
	if (mii->supports_gmii) {
		ctrl1000 = mii_rd(mii, MII_CTRL1000);
		stat1000 = mii_rd(mii, MII_STAT1000);
	}

	if (bmcr & BMCR_ANENABLE) {
		ecmd->autoneg = AUTONEG_ENABLE;
		ecmd->advertising |= SUPPORTED_Autoneg | an_modes(mii_rd(mii, MII_ADVERTISE));
		if (ctrl1000 & ADVERTISE_1000HALF)
			ecmd->advertising |= SUPPORTED_1000baseT_Half;
		if (ctrl1000 & ADVERTISE_1000FULL)
			ecmd->advertising |= SUPPORTED_1000baseT_Full;
		// The partner's abilities count only once negotiation is complete. Until then
		// lp_advertising stays 0, the intersection is empty and the report falls through to 10
		// Mb/s half duplex.
		if (bmsr & BMSR_ANEGCOMPLETE) {
			u32 lp = an_modes(mii_rd(mii, MII_LPA));
			if (stat1000 & LPA_1000HALF)
				lp |= SUPPORTED_1000baseT_Half;
			if (stat1000 & LPA_1000FULL)
				lp |= SUPPORTED_1000baseT_Full;
			ecmd->lp_advertising = lp;
		}
		// If both ends offer 100 full and only this end offers 1000 full, the intersection has no
		// gigabit bit, so 100 full is reported.
		u32 nego = ecmd->advertising & ecmd->lp_advertising;
		if (nego & MODES_1000) {
			ecmd->speed = SPEED_1000;
			ecmd->duplex = (nego & SUPPORTED_1000baseT_Full) ? DUPLEX_FULL : DUPLEX_HALF;
		} else if (nego & (SUPPORTED_100baseT_Half | SUPPORTED_100baseT_Full)) {
			ecmd->speed = SPEED_100;
			ecmd->duplex = (nego & SUPPORTED_100baseT_Full) ? DUPLEX_FULL : DUPLEX_HALF;
		} else {
			ecmd->speed = SPEED_10;
			ecmd->duplex = (nego & SUPPORTED_10baseT_Full) ? DUPLEX_FULL : DUPLEX_HALF;
		}
		// A query has a side effect here: it refreshes the cached duplex that mii_check_media()
		// compares against.
		mii->full_duplex = ecmd->duplex == DUPLEX_FULL;
	} else {
		ecmd->autoneg = AUTONEG_DISABLE;
		// Two bits encode the forced speed: only the 1000 bit means gigabit, while the 100 bit
		// wins if both are set.
		if ((bmcr & BMCR_SPEED1000) && !(bmcr & BMCR_SPEED100))
			ecmd->speed = SPEED_1000;
		else
			ecmd->speed = (bmcr & BMCR_SPEED100) ? SPEED_100 : SPEED_10;
		ecmd->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
	}
	ecmd->speed_hi = 0;
	return 0;
}

int mii_ethtool_sset(struct mii_if_info *mii, struct ethtool_cmd *ecmd)
{
	// The speed arrives in two 16-bit halves, and the shift is done before the OR. The request is
	// fully checked before any register is touched, so a refused one changes nothing.
	u32 speed = ecmd->speed | (u32)ecmd->speed_hi << 16;
	if (speed != SPEED_10 && speed != SPEED_100 && speed != SPEED_1000)
		return -EINVAL;
	if (ecmd->duplex != DUPLEX_HALF && ecmd->duplex != DUPLEX_FULL)
		return -EINVAL;
	if (ecmd->port != PORT_MII || ecmd->transceiver != XCVR_INTERNAL)
		return -EINVAL;
	if (ecmd->phy_address != mii->phy_id)
		return -EINVAL;
	if (ecmd->autoneg != AUTONEG_DISABLE && ecmd->autoneg != AUTONEG_ENABLE)
		return -EINVAL;
	if (speed == SPEED_1000 && !mii->supports_gmii)
		return -EINVAL;

	if (ecmd->autoneg == AUTONEG_ENABLE) {
		if (!(ecmd->advertising & (MODES_10_100 | MODES_1000)))
			return -EINVAL;
		int advert = mii_rd(mii, MII_ADVERTISE);
		// Drops the 10/100 ability bits and keeps the rest of the register, such as the pause
		// bits. The requested modes are then added back one by one.
		int tmp = advert & ~(ADVERTISE_ALL | ADVERTISE_100BASE4);
		int advert2 = 0, tmp2 = 0;
		if (mii->supports_gmii) {
			advert2 = mii_rd(mii, MII_CTRL1000);
			tmp2 = advert2 & ~(ADVERTISE_1000HALF | ADVERTISE_1000FULL);
		}
		if (ecmd->advertising & SUPPORTED_10baseT_Half)
			tmp |= ADVERTISE_10HALF;
		if (ecmd->advertising & SUPPORTED_10baseT_Full)
			tmp |= ADVERTISE_10FULL;
		if (ecmd->advertising & SUPPORTED_100baseT_Half)
			tmp |= ADVERTISE_100HALF;
		if (ecmd->advertising & SUPPORTED_100baseT_Full)
			tmp |= ADVERTISE_100FULL;
		if (mii->supports_gmii) {
			if (ecmd->advertising & SUPPORTED_1000baseT_Half)
				tmp2 |= ADVERTISE_1000HALF;
			if (ecmd->advertising & SUPPORTED_1000baseT_Full)
				tmp2 |= ADVERTISE_1000FULL;
		}
		// An unchanged advertisement is neither rewritten nor cached again, but negotiation is
		// restarted below in either case.
		if (advert != tmp) {
			mii_wr(mii, MII_ADVERTISE, tmp);
			mii->advertising = tmp;
		}
		if (mii->supports_gmii && advert2 != tmp2)
			mii_wr(mii, MII_CTRL1000, tmp2);
		// Negotiation on, and restarted so the new advertisement counts.
		mii_wr(mii, MII_BMCR, mii_rd(mii, MII_BMCR) | BMCR_ANENABLE | BMCR_ANRESTART);
		mii->force_media = 0;
	} else {
		int bmcr = mii_rd(mii, MII_BMCR);
		// With both speed bits cleared the register means 10 Mb/s, which is why that speed has no
		// branch below.
		int tmp = bmcr & ~(BMCR_ANENABLE | BMCR_SPEED100 | BMCR_SPEED1000 | BMCR_FULLDPLX);
		if (speed == SPEED_1000)
			tmp |= BMCR_SPEED1000;
		else if (speed == SPEED_100)
			tmp |= BMCR_SPEED100;
		if (ecmd->duplex == DUPLEX_FULL)
			tmp |= BMCR_FULLDPLX;
		mii->full_duplex = ecmd->duplex == DUPLEX_FULL;
		if (bmcr != tmp)
			mii_wr(mii, MII_BMCR, tmp);
		// From now on mii_check_media() returns at once and leaves carrier and duplex alone.
		mii->force_media = 1;
	}
	return 0;
}

int mii_check_gmii_support(struct mii_if_info *mii)
{
	// The extended status register is defined only when this bit is set, so it must be tested
	// first.
	if (!(mii_rd(mii, MII_BMSR) & BMSR_ESTATEN))
		return 0;
	return (mii_rd(mii, MII_ESTATUS) & (ESTATUS_1000_TFULL | ESTATUS_1000_THALF)) ? 1 : 0;
}

int mii_link_ok(struct mii_if_info *mii)
{
	// The link bit latches low: the first read clears an old loss.
	(void)mii_rd(mii, MII_BMSR);
	return (mii_rd(mii, MII_BMSR) & BMSR_LSTATUS) ? 1 : 0;
}

int mii_nway_restart(struct mii_if_info *mii)
{
	int bmcr = mii_rd(mii, MII_BMCR);
	// A restart means nothing with negotiation off, so a forced link is refused and left
	// undisturbed.
	if (!(bmcr & BMCR_ANENABLE))
		return -EINVAL;
	mii_wr(mii, MII_BMCR, bmcr | BMCR_ANRESTART);
	return 0;
}

void mii_check_link(struct mii_if_info *mii)
{
	int cur_link = mii_link_ok(mii);
	bool prev_link = netif_carrier_ok(mii->dev);
	// Carrier is touched only on a change, so repeated polls of a steady link do nothing.
	if (cur_link && !prev_link)
		netif_carrier_on(mii->dev);
	else if (prev_link && !cur_link)
		netif_carrier_off(mii->dev);
}

// Returns 1 when the link is up and the caller must reprogram its duplex, either because it
// changed or because init_media asks for it. A lost link returns 0 after the carrier is switched
// off.
unsigned int mii_check_media(struct mii_if_info *mii, unsigned int ok_to_print, unsigned int init_media)
{
	if (mii->force_media)
		return 0;
	unsigned int old_carrier = netif_carrier_ok(mii->dev) ? 1 : 0;
	unsigned int new_carrier = (unsigned int)mii_link_ok(mii);
	if (!init_media && old_carrier == new_carrier)
		return 0;
	if (!new_carrier) {
		netif_carrier_off(mii->dev);
		if (ok_to_print)
			printk(KERN_INFO "%s: link down\n", mii->dev->name);
		return 0;
	}
	netif_carrier_on(mii->dev);

	int advertise;
	// Uses the cached advertisement to save a register read; an initial check or an empty cache
	// reads the PHY and fills it.
	if (!init_media && mii->advertising) {
		advertise = mii->advertising;
	} else {
		advertise = mii_rd(mii, MII_ADVERTISE);
		mii->advertising = advertise;
	}
	int lpa = mii_rd(mii, MII_LPA);
	int lpa2 = mii->supports_gmii ? mii_rd(mii, MII_STAT1000) : 0;

	// An lpa of 0x41e1 against an advertisement of 0x01e1 leaves 0x01e1, whose best mode is 100
	// full. Gigabit lives in a different register, so lpa2 is tested separately for duplex and for
	// the printed speed.
	int media = best_common(lpa & advertise);
	unsigned int duplex = (media & (LPA_100FULL | LPA_10FULL)) || (lpa2 & LPA_1000FULL) ? 1 : 0;
	if (ok_to_print)
		printk(KERN_INFO "%s: link up, %sMbps, %s-duplex, lpa 0x%04X\n", mii->dev->name,
		       (lpa2 & (LPA_1000FULL | LPA_1000HALF)) ? "1000"
		       : (media & (LPA_100FULL | LPA_100HALF)) ? "100"
							   : "10",
		       duplex ? "full" : "half", lpa);

	if (init_media || mii->full_duplex != duplex) {
		mii->full_duplex = duplex;
		return 1;
	}
	return 0;
}

int generic_mii_ioctl(struct mii_if_info *mii, struct mii_ioctl_data *mii_data, int cmd, unsigned int *duplex_changed)
{
	if (duplex_changed)
		*duplex_changed = 0;
	// The masks limit the caller's numbers to what the driver declares, before they are used for
	// any access.
	mii_data->phy_id &= mii->phy_id_mask;
	mii_data->reg_num &= mii->reg_num_mask;

	switch (cmd) {
	// Falls through on purpose: asking for the PHY address also returns the value of the requested
	// register.
	case SIOCGMIIPHY:
		mii_data->phy_id = (u16)mii->phy_id;
		[[fallthrough]];
	case SIOCGMIIREG:
		mii_data->val_out = (u16)mii->mdio_read(mii->dev, mii_data->phy_id, mii_data->reg_num);
		return 0;
	case SIOCSMIIREG: {
		u16 val = mii_data->val_in;
		// Only writes to the interface's own PHY change the cached state; a write to another
		// address is simply passed on.
		if (mii_data->phy_id == mii->phy_id) {
			if (mii_data->reg_num == MII_BMCR) {
				// A reset or negotiation hands the setting back to the PHY.
				mii->force_media = (val & (BMCR_RESET | BMCR_ANENABLE)) ? 0 : 1;
				// Writing 0x2100, which is 100 Mb/s full, gives force_media 1 and duplex 1.
				// Writing 0x1200 enables and restarts negotiation, so both become 0 until the
				// result is known.
				unsigned int new_duplex = mii->force_media && (val & BMCR_FULLDPLX) ? 1 : 0;
				if (mii->full_duplex != new_duplex) {
					mii->full_duplex = new_duplex;
					if (duplex_changed)
						*duplex_changed = 1;
				}
			} else if (mii_data->reg_num == MII_ADVERTISE) {
				mii->advertising = val;
			}
		}
		mii->mdio_write(mii->dev, mii_data->phy_id, mii_data->reg_num, val);
		return 0;
	}
	default:
		return -EOPNOTSUPP;
	}
}

}

EXPORT_SYMBOL(mii_ethtool_gset);
EXPORT_SYMBOL(mii_ethtool_sset);
EXPORT_SYMBOL(mii_check_gmii_support);
EXPORT_SYMBOL(mii_link_ok);
EXPORT_SYMBOL(mii_nway_restart);
EXPORT_SYMBOL(mii_check_link);
EXPORT_SYMBOL(mii_check_media);
EXPORT_SYMBOL(generic_mii_ioctl);
