// The Marvell gigabit PHY drivers: the register sequences of each part,
// the router's fibre mode of the 88E1111/88E1112 class, the board's LED
// setting and the "marvell,reg-init" fix-ups of the PHY's tree node.
#include <orvane/phy.h>
#include <orvane/mii.h>
#include <orvane/of.h>
#include <orvane/byteorder.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/board_cpld.h>
#include "../net_drivers.h"
#include "phy_family.h"

namespace {

// Vendor registers.
constexpr u32 M1011_IEVENT = 19;
// Has the same bit layout as the event register, which is why m88e1121_did_interrupt() can test
// events against M1011_IMASK_INIT.
constexpr u32 M1011_IMASK = 18;
constexpr u16 M1011_IMASK_INIT = 0x6400;
constexpr u32 M1011_PHY_SCR = 16; // specific control
constexpr u16 M1011_PHY_SCR_AUTO_CROSS = 0x0060;
constexpr u32 M1011_PHY_STATUS = 17;
constexpr int M1011_STATUS_1000 = 0x8000;
constexpr int M1011_STATUS_100 = 0x4000;
// The top two bits carry the speed: 0x8000 is 1000, 0x4000 is 100, and other patterns are treated
// as 10.
constexpr int M1011_STATUS_SPD_MASK = 0xc000;
constexpr int M1011_STATUS_FULLDUPLEX = 0x2000;
// Chooses which bank the other register numbers refer to. A sequence that leaves a different page
// selected changes what later reads and writes reach.
constexpr u32 MARVELL_PAGE = 22;
constexpr u32 M1111_EXT_CR = 20;
constexpr int M1111_RX_DELAY = 0x80;
constexpr int M1111_TX_DELAY = 0x02;
constexpr u32 M1111_LED_CONTROL = 24;
constexpr u32 M1111_EXT_SR = 27; // hardware configuration
constexpr int M1111_HWCFG_MODE_MASK = 0x000f;
constexpr int M1111_HWCFG_FIBER_RGMII = 0x0003;
constexpr int M1111_HWCFG_COPPER_RGMII = 0x000b;
constexpr int M1111_HWCFG_SGMII_NO_CLK = 0x0004;
constexpr int M1111_HWCFG_FIBER_COPPER_AUTO = 0x8000;
constexpr int M1111_HWCFG_FIBER_COPPER_RES = 0x2000; // resolved to fibre
constexpr int M1101_ANEG_DONE = 0x0800;
constexpr u32 M1145_EXT_CR = 20;
// The same two bits, 0x80 and 0x02, that the 88E1111 uses for its receive and transmit delays.
constexpr int M1145_RGMII_DELAYS = 0x82;
constexpr u32 EXT_ADDR = 29; // extended register address and data
constexpr u32 EXT_DATA = 30;
constexpr u32 M1121_LED_PAGE = 3;
constexpr u16 M1121_LED_CONTROL = 0x30;
constexpr u32 M1118_LED_PAGE = 3;
constexpr u32 M1118_MAC_PAGE = 2;
constexpr int MARVELL_VENDOR_ID = 0x0141;

// Device flags given at connect time.
constexpr u32 FLAG_M1118_CLOCK = 0x1;   // 88E1118: RGMII clock setting
constexpr u32 FLAG_M1118_LED_ALT = 0x2; // 88E1118: the alternative LED set
// Shares the value 0x1 with FLAG_M1118_CLOCK, so a flag has meaning only together with the part
// that tests it.
constexpr u32 FLAG_M1145_RESISTANCE = 0x1;

// Each step's error ends the sequence it belongs to.
#define TRY(expr)                       \
	do {                            \
		int err_ = (expr);      \
		if (err_ < 0)           \
			return err_;    \
	} while (0)

// On failure *out keeps its old value and the negative code is returned, the form TRY expects.
int read_or(struct phy_device *phydev, u32 reg, int *out)
{
	int v = phy_read(phydev, reg);
	if (v >= 0)
		*out = v;
	return v;
}

// Fibre when the part answers with Marvell's identifier and has resolved
// its fibre/copper interface to fibre; then the PHY carries the flag.
bool marvell_fibre(struct phy_device *phydev)
{
	// A failed read is negative and so differs from the identifier, which makes the answer "not
	// fibre" and not an error.
	if (phy_read(phydev, MII_PHYSID1) != MARVELL_VENDOR_ID)
		return false;
	int hwcfg = phy_read(phydev, M1111_EXT_SR);
	if (hwcfg < 0 || !(hwcfg & M1111_HWCFG_FIBER_COPPER_RES))
		return false;
	phydev->fibre = 1;
	return true;
}

int marvell_ack_interrupt(struct phy_device *phydev)
{
	// Reading the event register is what acknowledges the interrupt, so the value itself is
	// discarded.
	int err = phy_read(phydev, M1011_IEVENT);
	return err < 0 ? err : 0;
}

int marvell_config_intr(struct phy_device *phydev)
{
	return phy_write(phydev, M1011_IMASK, phydev->interrupts == PHY_INTERRUPT_ENABLED ? M1011_IMASK_INIT : 0);
}

int m88e1121_did_interrupt(struct phy_device *phydev)
{
	int imask = phy_read(phydev, M1011_IEVENT);
	// A failed read is negative and counts as no interrupt. The mask leaves out events that
	// marvell_config_intr() did not enable.
	return imask > 0 && (imask & M1011_IMASK_INIT) ? 1 : 0;
}

int m88e1101_aneg_complete(struct phy_device *phydev)
{
	int hwcfg = phy_read(phydev, M1111_EXT_SR);
	if (hwcfg < 0)
		return hwcfg;
	return (hwcfg & M1101_ANEG_DONE) ? 1 : 0;
}

// Register writes from the PHY's tree node, as (page, register, mask,
// value) entries, with the page register put back afterwards.
int marvell_of_reg_init(struct phy_device *phydev)
{
	struct of_node *np = phydev->dev.archdata.of_node;
	// No tree node, or a property shorter than one entry, means there is nothing to apply and
	// counts as success.
	if (!np)
		return 0;
	int len = 0;
	const u8 *prop = (const u8 *)of_get_property(np, "marvell,reg-init", &len);
	if (!prop || len < 16)
		return 0;

	int saved_page = phy_read(phydev, MARVELL_PAGE);
	if (saved_page < 0)
		return saved_page;
	int current_page = saved_page;
	int ret = 0;
	// An incomplete entry at the end is ignored: 40 bytes give the entries at 0 and 16, and the
	// next would need 48.
	for (int i = 0; i + 16 <= len; i += 16) {
		// Each cell is a big-endian 32-bit number of which the low 16 bits are used.
		u16 page = (u16)get_unaligned_be32(prop + i);
		u16 reg = (u16)get_unaligned_be32(prop + i + 4);
		u16 mask = (u16)get_unaligned_be32(prop + i + 8);
		u16 bits = (u16)get_unaligned_be32(prop + i + 12);
		if (page != current_page) {
			// Recorded before the write, so that even a failed page change makes the code below
			// put the saved page back.
			current_page = page;
			ret = phy_write(phydev, MARVELL_PAGE, page);
			if (ret < 0)
				break;
		}
		int val = 0;
		// The mask names the bits to keep. If the register holds 0x1234, mask 0xff00 and value
		// 0x0056 write 0x1256. A zero mask keeps nothing, so the read is skipped.
		if (mask) {
			val = phy_read(phydev, reg);
			if (val < 0) {
				ret = val;
				break;
			}
			val &= mask;
		}
		ret = phy_write(phydev, reg, (u16)(val | bits));
		if (ret < 0)
			break;
	}
	if (current_page != saved_page) {
		int err = phy_write(phydev, MARVELL_PAGE, (u16)saved_page);
		// An error from the entries themselves takes precedence over one from restoring the page.
		if (ret == 0)
			ret = err;
	}
	return ret < 0 ? ret : 0;
}

int marvell_config_aneg(struct phy_device *phydev)
{
	TRY(phy_write(phydev, MII_BMCR, BMCR_RESET));
	// Register 29 selects an extended register and 30 carries its data, so each address write must
	// come before its data. The last two data writes both go to extended register 5.
	TRY(phy_write(phydev, EXT_ADDR, 0x1f));
	TRY(phy_write(phydev, EXT_DATA, 0x200c));
	TRY(phy_write(phydev, EXT_ADDR, 0x5));
	TRY(phy_write(phydev, EXT_DATA, 0));
	TRY(phy_write(phydev, EXT_DATA, 0x100));

	int ctl = 0;
	TRY(read_or(phydev, MII_CTRL1000, &ctl));
	// Clears the high byte, which holds the gigabit modes and the master/slave choice. The fibre
	// value 0x1b00 is 0x1000 for a manual choice, 0x0800 for master and 0x0300 for both gigabit
	// modes.
	ctl &= 0xff;
	// Fibre also configures master/slave by hand, as master.
	ctl |= marvell_fibre(phydev) ? 0x1b00 : ADVERTISE_1000FULL | ADVERTISE_1000HALF;
	TRY(phy_write(phydev, MII_CTRL1000, (u16)ctl));

	if (drev_bdtype == BOARD_TYPE_RP)
		TRY(phy_write(phydev, M1111_LED_CONTROL, 1));

	TRY(genphy_config_aneg(phydev));
	if (phydev->autoneg != AUTONEG_ENABLE) {
		// A forced speed and duplex take effect only with a reset.
		int bmcr = 0;
		TRY(read_or(phydev, MII_BMCR, &bmcr));
		TRY(phy_write(phydev, MII_BMCR, (u16)(bmcr | BMCR_RESET)));
	}
	return 0;
}

int m88e1118_config_aneg(struct phy_device *phydev)
{
	TRY(phy_write(phydev, MII_BMCR, BMCR_RESET));
	TRY(phy_write(phydev, M1011_PHY_SCR, M1011_PHY_SCR_AUTO_CROSS));
	(void)genphy_config_aneg(phydev); // these parts report nothing useful here
	return 0;
}

int m88e1121_config_aneg(struct phy_device *phydev)
{
	TRY(phy_write(phydev, MII_BMCR, BMCR_RESET));
	TRY(phy_write(phydev, M1011_PHY_SCR, M1011_PHY_SCR_AUTO_CROSS));
	// Register 16 is the specific control on the page used above but LED control on page 3, so the
	// page is saved, switched and restored before the generic code touches its registers.
	int oldpage = 0;
	TRY(read_or(phydev, MARVELL_PAGE, &oldpage));
	TRY(phy_write(phydev, MARVELL_PAGE, M1121_LED_PAGE));
	TRY(phy_write(phydev, M1011_PHY_SCR, M1121_LED_CONTROL));
	TRY(phy_write(phydev, MARVELL_PAGE, (u16)oldpage));
	return genphy_config_aneg(phydev);
}

int m88e1111_config_init(struct phy_device *phydev)
{
	if (marvell_fibre(phydev)) {
		// The fibre page stays selected for everything that follows.
		TRY(phy_write(phydev, MARVELL_PAGE, 1));
		// With negotiation disabled here, marvell_config_aneg() later takes its forced path and
		// ends with the extra reset.
		phydev->autoneg = AUTONEG_DISABLE;
		phydev->speed = SPEED_1000;
		phydev->duplex = DUPLEX_FULL;
	}

	int bmcr = 0;
	TRY(read_or(phydev, MII_BMCR, &bmcr));
	TRY(phy_write(phydev, MII_BMCR, (u16)(bmcr | BMCR_RESET)));

	enum phy_interface_t iface = phydev->interface;
	if (iface == PHY_INTERFACE_MODE_RGMII || iface == PHY_INTERFACE_MODE_RGMII_ID ||
	    iface == PHY_INTERFACE_MODE_RGMII_RXID || iface == PHY_INTERFACE_MODE_RGMII_TXID) {
		int ext = 0;
		TRY(read_or(phydev, M1111_EXT_CR, &ext));
		// Plain RGMII matches none of these branches, so its delay bits are written back as they
		// were read. The one-sided modes clear the opposite delay, which may be left from an
		// earlier setting.
		if (iface == PHY_INTERFACE_MODE_RGMII_ID) {
			ext |= M1111_RX_DELAY | M1111_TX_DELAY;
		} else if (iface == PHY_INTERFACE_MODE_RGMII_RXID) {
			ext &= ~M1111_TX_DELAY;
			ext |= M1111_RX_DELAY;
		} else if (iface == PHY_INTERFACE_MODE_RGMII_TXID) {
			ext &= ~M1111_RX_DELAY;
			ext |= M1111_TX_DELAY;
		}
		TRY(phy_write(phydev, M1111_EXT_CR, (u16)ext));

		int hwcfg = 0;
		TRY(read_or(phydev, M1111_EXT_SR, &hwcfg));
		hwcfg &= ~M1111_HWCFG_MODE_MASK;
		// The resolved-to-fibre bit, 0x2000, lies outside the mode mask, so it can still be tested
		// after the mode has been cleared.
		hwcfg |= (hwcfg & M1111_HWCFG_FIBER_COPPER_RES) ? M1111_HWCFG_FIBER_RGMII : M1111_HWCFG_COPPER_RGMII;
		TRY(phy_write(phydev, M1111_EXT_SR, (u16)hwcfg));
	}

	if (iface == PHY_INTERFACE_MODE_SGMII) {
		int hwcfg = 0;
		TRY(read_or(phydev, M1111_EXT_SR, &hwcfg));
		// Clears the mode and bit 15 before setting both anew: 0x200b becomes 0x2000 and then
		// 0xa004.
		hwcfg &= 0x7ff0;
		hwcfg |= M1111_HWCFG_FIBER_COPPER_AUTO | M1111_HWCFG_SGMII_NO_CLK;
		TRY(phy_write(phydev, M1111_EXT_SR, (u16)hwcfg));
	}
	return 0;
}

int m88e1118_config_init(struct phy_device *phydev)
{
	TRY(phy_write(phydev, MARVELL_PAGE, M1118_MAC_PAGE));
	TRY(phy_write(phydev, 0x15, (phydev->dev_flags & FLAG_M1118_CLOCK) ? 0x1040 : 0x1070));
	u16 led = 0x21e;
	if (phydev->dev_flags & FLAG_M1118_LED_ALT) {
		TRY(phy_write(phydev, MARVELL_PAGE, M1118_LED_PAGE));
		TRY(phy_write(phydev, 0x11, 0x442a));
		led = 0x242;
	}
	// Selected again because the alternative LED branch may have been skipped, which would leave
	// the MAC page active.
	TRY(phy_write(phydev, MARVELL_PAGE, M1118_LED_PAGE));
	TRY(phy_write(phydev, 0x10, led));
	// Runs after the built-in values so that the tree's entries can override them. It restores the
	// page it found, so page 0 must still be selected before the reset, which goes through the
	// basic control register.
	TRY(marvell_of_reg_init(phydev));
	TRY(phy_write(phydev, MARVELL_PAGE, 0));
	return phy_write(phydev, MII_BMCR, BMCR_RESET);
}

int m88e1149_config_init(struct phy_device *phydev)
{
	TRY(phy_write(phydev, MARVELL_PAGE, M1118_MAC_PAGE));
	TRY(phy_write(phydev, 0x15, 0x1048));
	TRY(phy_write(phydev, MARVELL_PAGE, M1118_LED_PAGE));
	TRY(phy_write(phydev, 0x10, 0x5777));
	TRY(phy_write(phydev, 0x11, 0xaa));
	TRY(phy_write(phydev, 0x12, 0x4105));
	TRY(phy_write(phydev, 0x13, 0x0a60));
	// Same closing order as for the 88E1118: tree entries, page 0, then the reset.
	TRY(marvell_of_reg_init(phydev));
	TRY(phy_write(phydev, MARVELL_PAGE, 0));
	return phy_write(phydev, MII_BMCR, BMCR_RESET);
}

int m88e1145_config_init(struct phy_device *phydev)
{
	TRY(phy_write(phydev, EXT_ADDR, 0x1b));
	TRY(phy_write(phydev, EXT_DATA, 0x418f));
	TRY(phy_write(phydev, EXT_ADDR, 0x16));
	TRY(phy_write(phydev, EXT_DATA, 0xa2da));

	if (phydev->interface == PHY_INTERFACE_MODE_RGMII_ID) {
		int ext = 0;
		TRY(read_or(phydev, M1145_EXT_CR, &ext));
		TRY(phy_write(phydev, M1145_EXT_CR, (u16)(ext | M1145_RGMII_DELAYS)));
		if (phydev->dev_flags & FLAG_M1145_RESISTANCE) {
			TRY(phy_write(phydev, EXT_ADDR, 0x12));
			int v = 0;
			TRY(read_or(phydev, EXT_DATA, &v));
			// Clears bits 6 to 11 and sets bits 7 and 10, so 0xffff becomes 0xf4bf. The bits
			// outside that field are kept.
			TRY(phy_write(phydev, EXT_DATA, (u16)((v & 0xf03f) | 0x480)));
			TRY(phy_write(phydev, EXT_ADDR, 0x3));
			TRY(phy_write(phydev, EXT_DATA, 0x8000));
		}
	}
	return marvell_of_reg_init(phydev);
}

// The generic status, but a fibre link reads its result from the
// specific status register.
int marvell_read_status(struct phy_device *phydev)
{
	if (!marvell_fibre(phydev))
		return genphy_read_status(phydev);

	TRY(genphy_update_link(phydev));
	// Cleared up front, so a forced or half-duplex link reports no pause.
	phydev->pause = phydev->asym_pause = 0;
	if (phydev->autoneg != AUTONEG_ENABLE) {
		int bmcr = 0;
		TRY(read_or(phydev, MII_BMCR, &bmcr));
		phydev->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
		if (bmcr & BMCR_SPEED1000)
			phydev->speed = SPEED_1000;
		else if (bmcr & BMCR_SPEED100)
			phydev->speed = SPEED_100;
		else
			phydev->speed = SPEED_10;
		return 0;
	}

	int status = 0, lpa = 0, adv = 0;
	TRY(read_or(phydev, M1011_PHY_STATUS, &status));
	TRY(read_or(phydev, MII_LPA, &lpa));
	TRY(read_or(phydev, MII_ADVERTISE, &adv));
	// Keeps only what both ends advertise, so a pause flag below needs the agreement of both
	// sides.
	lpa &= adv;
	phydev->duplex = (status & M1011_STATUS_FULLDUPLEX) ? DUPLEX_FULL : DUPLEX_HALF;
	switch (status & M1011_STATUS_SPD_MASK) {
	case M1011_STATUS_1000:
		phydev->speed = SPEED_1000;
		break;
	case M1011_STATUS_100:
		phydev->speed = SPEED_100;
		break;
	default:
		phydev->speed = SPEED_10;
		break;
	}
	// Replaces the speed and duplex read from the PHY. It must stay before the pause step, which
	// depends on the final duplex.
	if (phydev->forced_link) {
		phydev->speed = SPEED_1000;
		phydev->duplex = DUPLEX_FULL;
	}
	if (phydev->duplex == DUPLEX_FULL) {
		phydev->pause = (lpa & LPA_PAUSE_CAP) ? 1 : 0;
		phydev->asym_pause = (lpa & LPA_PAUSE_ASYM) ? 1 : 0;
	}
	return 0;
}

// The mask ignores the low four bits, the silicon revision, so a part that reports 0x01410cc2
// still matches the 88E1111 entry 0x01410cc0.
#define MARVELL_DRIVER(id, nm, init, aneg, status, did_irq, aneg_done)                           \
	{                                                                                       \
		.phy_id = id, .name = nm, .phy_id_mask = 0xfffffff0, .features = PHY_GBIT_FEATURES, \
		.flags = PHY_HAS_INTERRUPT, .config_init = init, .config_aneg = aneg,          \
		.read_status = status, .ack_interrupt = marvell_ack_interrupt,                  \
		.config_intr = marvell_config_intr, .did_interrupt = did_irq,                    \
		.aneg_complete = aneg_done,                                                      \
	}

// A null entry means the part supplies no hook of its own for that step. The upper half of each id
// is 0x0141, the identifier marvell_fibre() looks for.
struct phy_driver marvell_drivers[] = {
	MARVELL_DRIVER(0x01410c60, "Marvell 88E1101", nullptr, marvell_config_aneg, genphy_read_status, nullptr,
		       m88e1101_aneg_complete),
	MARVELL_DRIVER(0x01410c90, "Marvell 88E1112", m88e1111_config_init, marvell_config_aneg, genphy_read_status,
		       nullptr, nullptr),
	MARVELL_DRIVER(0x01410cc0, "Marvell 88E1111", m88e1111_config_init, marvell_config_aneg, marvell_read_status,
		       nullptr, nullptr),
	MARVELL_DRIVER(0x01410e10, "Marvell 88E1118", m88e1118_config_init, m88e1118_config_aneg, genphy_read_status,
		       nullptr, nullptr),
	MARVELL_DRIVER(0x01410cb0, "Marvell 88E1121R", nullptr, m88e1121_config_aneg, marvell_read_status,
		       m88e1121_did_interrupt, nullptr),
	MARVELL_DRIVER(0x01410cd0, "Marvell 88E1145", m88e1145_config_init, marvell_config_aneg, genphy_read_status,
		       nullptr, nullptr),
	MARVELL_DRIVER(0x01410e50, "Marvell 88E1149R", m88e1149_config_init, m88e1118_config_aneg, genphy_read_status,
		       nullptr, nullptr),
	MARVELL_DRIVER(0x01410e30, "Marvell 88E1240", m88e1111_config_init, marvell_config_aneg, genphy_read_status,
		       nullptr, nullptr),
};

#undef MARVELL_DRIVER
#undef TRY

} // namespace

extern "C" {

// Registers the whole table in one call, so a new part needs only a new row; the result is passed
// on to the start-up code.
int marvell_init(void)
{
	return phy_family_register(marvell_drivers, ARRAY_SIZE(marvell_drivers));
}

}
