// The Vitesse gigabit PHY drivers: their start-up settings, the RGMII
// skew of the VSC824x parts and their interrupt registers.
#include <orvane/phy.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "../net_drivers.h"
#include "phy_family.h"

namespace {

constexpr u32 VSC8244_EXT_CON1 = 23;
constexpr int VSC8244_EXTCON1_SKEW_MASK = 0x0f00; // transmit and receive skew
constexpr int VSC8244_EXTCON1_SKEW = 0x0a00;
constexpr u32 VSC8244_IMASK = 25;
constexpr u16 VSC8244_IMASK_MASK = 0xf000;
constexpr u16 VSC8221_IMASK_MASK = 0xa000;
constexpr u32 VSC8244_ISTAT = 26;
constexpr u32 VSC8244_AUX_CONSTAT = 28;
constexpr u16 VSC8244_AUXCONSTAT_INIT = 0x0000;
constexpr u16 VSC8221_AUXCONSTAT_INIT = 0x0004;

constexpr u32 PHY_ID_VSC8244 = 0x000fc6c0;
constexpr u32 PHY_ID_VSC8221 = 0x000fc550;
constexpr u32 PHY_ID_VSC8234 = 0x000fc620;

int vsc824x_config_init(struct phy_device *phydev)
{
	int err = phy_write(phydev, VSC8244_AUX_CONSTAT, VSC8244_AUXCONSTAT_INIT);
	if (err < 0)
		return err;
	if (phydev->interface == PHY_INTERFACE_MODE_RGMII_ID)
		err = vsc824x_add_skew(phydev);
	return err;
}

int vsc8221_config_init(struct phy_device *phydev)
{
	return phy_write(phydev, VSC8244_AUX_CONSTAT, VSC8221_AUXCONSTAT_INIT);
}

int vsc824x_ack_interrupt(struct phy_device *phydev)
{
	int err = 0;
	// Reading the status clears it; with interrupts off nothing is owed.
	if (phydev->interrupts == PHY_INTERRUPT_ENABLED)
		err = phy_read(phydev, VSC8244_ISTAT);
	return err < 0 ? err : 0;
}

int vsc82xx_config_intr(struct phy_device *phydev)
{
	if (phydev->interrupts == PHY_INTERRUPT_ENABLED) {
		u32 id = phydev->drv ? phydev->drv->phy_id : 0;
		bool vsc824x = id == PHY_ID_VSC8244 || id == PHY_ID_VSC8234;
		return phy_write(phydev, VSC8244_IMASK, vsc824x ? VSC8244_IMASK_MASK : VSC8221_IMASK_MASK);
	}
	// Clear what is pending before the mask goes, so no event is left
	// raised behind a masked source.
	int err = phy_read(phydev, VSC8244_ISTAT);
	if (err < 0)
		return err;
	return phy_write(phydev, VSC8244_IMASK, 0);
}

#define VITESSE_DRIVER(id, nm, mask, init)                                                      \
	{                                                                                       \
		.phy_id = id, .name = nm, .phy_id_mask = mask, .features = PHY_GBIT_FEATURES,   \
		.flags = PHY_HAS_INTERRUPT, .config_init = init, .config_aneg = genphy_config_aneg, \
		.read_status = genphy_read_status, .ack_interrupt = vsc824x_ack_interrupt,      \
		.config_intr = vsc82xx_config_intr,                                              \
	}

struct phy_driver vitesse_drivers[] = {
	VITESSE_DRIVER(PHY_ID_VSC8244, "Vitesse VSC8244", 0x000fffc0, vsc824x_config_init),
	VITESSE_DRIVER(PHY_ID_VSC8221, "Vitesse VSC8221", 0x000ffff0, vsc8221_config_init),
	VITESSE_DRIVER(PHY_ID_VSC8234, "Vitesse VSC8234", 0x000ffff0, vsc824x_config_init),
};

#undef VITESSE_DRIVER

} // namespace

extern "C" {

int vsc824x_add_skew(struct phy_device *phydev)
{
	int extcon = phy_read(phydev, VSC8244_EXT_CON1);
	if (extcon < 0)
		return extcon;
	extcon &= ~VSC8244_EXTCON1_SKEW_MASK;
	extcon |= VSC8244_EXTCON1_SKEW;
	return phy_write(phydev, VSC8244_EXT_CON1, (u16)extcon);
}

int vitesse_init(void)
{
	return phy_family_register(vitesse_drivers, ARRAY_SIZE(vitesse_drivers));
}

}

EXPORT_SYMBOL(vsc824x_add_skew);
