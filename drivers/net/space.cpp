// The device-level start-up of the network drivers, in its fixed order:
// the PHY drivers, the SoC Ethernet and MDIO platform drivers, the legacy
// Ethernet probe, the dummy devices, then the virtual device. The Ethernet
// devices are probed before their MDIO buses exist: PHYs are connected
// only when an interface is opened.
#include <orvane/netdevice.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include "net_drivers.h"

namespace {

// A probe for one legacy Ethernet unit at a base address.
struct legacy_probe {
	int (*probe)(int unit);
};

// The five lists the legacy probe tries: this system has no ISA, EISA,
// MCA, parallel-port or ATA Ethernet, so each is only its terminator.
constexpr struct legacy_probe eisa_probes[] = {{nullptr}};
constexpr struct legacy_probe mca_probes[] = {{nullptr}};
constexpr struct legacy_probe isa_probes[] = {{nullptr}};
constexpr struct legacy_probe parport_probes[] = {{nullptr}};
constexpr struct legacy_probe m68k_probes[] = {{nullptr}};

int probe_list(const struct legacy_probe *p, int unit)
{
	for (; p->probe; p++)
		if (!p->probe(unit))
			return 0;
	return -ENODEV;
}

// Unit N is "ethN"; an existing device of that name is left alone.
int ethif_probe(int unit)
{
	if (netdev_boot_base("eth", unit) == 1)
		return 1;
	const struct legacy_probe *const lists[] = {eisa_probes, mca_probes, isa_probes, parport_probes, m68k_probes};
	for (const struct legacy_probe *list : lists)
		if (!probe_list(list, unit))
			return 0;
	return -ENODEV;
}

} // namespace

extern "C" {
int net_olddevs_init(void)
{
	for (int unit = 0; unit < 8; unit++)
		ethif_probe(unit);
	return 0;
}

}

device_initcall(marvell_init);
device_initcall(vitesse_init);
device_initcall(gfar_driver_init);
device_initcall(fsl_pq_mdio_init);
device_initcall(net_olddevs_init);
device_initcall(dummy_init_module);
device_initcall(zvin_init_module);
