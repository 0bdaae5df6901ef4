// drivers/net/net_drivers.h: the start-up steps of the network drivers,
// run in their fixed order by drivers/net/space.cpp.
#pragma once
// fsl_pq_mdio_init, the SoC MDIO platform driver "fsl-pq_mdio", is
// declared with that driver's exports.
#include "fsl_pq_mdio.h"

extern "C" {
// The Marvell and Vitesse PHY drivers, each family in its table's order
// (phy/marvell.cpp, phy/vitesse.cpp).
int marvell_init(void);
int vitesse_init(void);
// The SoC Ethernet platform driver "fsl-gianfar" (gianfar_probe.cpp).
int gfar_driver_init(void);
// The boot-time dummy devices and the "dummy" link kind (dummy.cpp).
int dummy_init_module(void);
// The virtual device in VRF 8 (zvin.cpp).
int zvin_init_module(void);
}
