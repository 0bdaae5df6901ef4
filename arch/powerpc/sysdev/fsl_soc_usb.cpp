// orvane:host-build
// The SoC's USB controllers as platform devices, with the mode and PHY
// kind their host and device drivers take from the platform data.
#include "fsl_soc.h"
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/init.h>

namespace {

// resource 0: the first "reg" range; resource 1: the first interrupt.
int usb_resources(struct of_node *np, struct resource r[2])
{
	// Both entries start zeroed, so the interrupt entry has defined contents before its lookup
	// runs.
	memset(r, 0, 2 * sizeof(*r));
	int ret = of_address_to_resource(np, 0, &r[0]);
	if (ret)
		return ret;
	// The result is not checked: a node without an interrupt still gets its devices, while one
	// without a register range fails above.
	of_irq_to_resource(np, 0, &r[1]);
	return 0;
}

struct platform_device *usb_device(const char *name, int id, struct resource r[2])
{
	struct platform_device *pdev = platform_device_register_simple(name, id, r, 2);
	if (IS_ERR(pdev))
		return pdev;
	pdev->dev.coherent_dma_mask = 0xFFFFFFFFull;
	// Both masks are the same storage, so the 32-bit limit holds for either and a change to one
	// changes the other.
	pdev->dev.dma_mask = &pdev->dev.coherent_dma_mask;
	return pdev;
}

} // namespace

extern "C" {

// Compares whole names without regard to case, so "UTMI_WIDE" does not stop at the "utmi" entry. A
// missing property and an unknown name both give FSL_USB2_PHY_NONE.
enum fsl_usb2_phy_modes usb_phy_kind(const char *s)
{
	if (!s)
		return FSL_USB2_PHY_NONE;
	static const struct {
		const char *name;
		enum fsl_usb2_phy_modes kind;
	} kinds[] = {{"ulpi", FSL_USB2_PHY_ULPI},
		     {"utmi", FSL_USB2_PHY_UTMI},
		     {"utmi_wide", FSL_USB2_PHY_UTMI_WIDE},
		     {"serial", FSL_USB2_PHY_SERIAL}};
	for (const auto &k : kinds)
		if (strcasecmp(s, k.name) == 0)
			return k.kind;
	return FSL_USB2_PHY_NONE;
}

// The first failure ends the walk, and devices published for earlier nodes stay registered. i runs
// on across both loops: two mph nodes take ids 0 and 1, and the first dr node takes 2.
int fsl_usb_devices_publish(void)
{
	struct resource r[2];
	int i = 0, ret;
	for (struct of_node *np = nullptr; (np = of_find_compatible_node(np, nullptr, "fsl-usb2-mph")) != nullptr; i++) {
		if ((ret = usb_resources(np, r)) != 0) {
			// Leaving the loop early has to drop the node reference that the next lookup would
			// otherwise release.
			of_node_put(np);
			return ret;
		}
		struct platform_device *pdev = usb_device("fsl-ehci", i, r);
		if (IS_ERR(pdev)) {
			of_node_put(np);
			return PTR_ERR(pdev);
		}
		struct fsl_usb2_platform_data data = {};
		data.operating_mode = FSL_USB2_MPH_HOST;
		if (of_get_property(np, "port0", nullptr))
			data.port_enables |= FSL_USB2_PORT0_ENABLED;
		if (of_get_property(np, "port1", nullptr))
			data.port_enables |= FSL_USB2_PORT1_ENABLED;
		data.phy_mode = usb_phy_kind((const char *)of_get_property(np, "phy_type", nullptr));
		data.flags = FSL_USB2_BIG_ENDIAN_FLAG;
		if ((ret = platform_device_add_data(pdev, &data, sizeof(data))) != 0) {
			platform_device_unregister(pdev);
			of_node_put(np);
			return ret;
		}
	}
	for (struct of_node *np = nullptr; (np = of_find_compatible_node(np, nullptr, "fsl-usb2-dr")) != nullptr; i++) {
		// A disabled node is skipped, yet the loop still advances i, so its id stays unused.
		if (!of_device_is_available(np))
			continue;
		if ((ret = usb_resources(np, r)) != 0) {
			of_node_put(np);
			return ret;
		}
		const char *mode = (const char *)of_get_property(np, "dr_mode", nullptr);
		struct fsl_usb2_platform_data data = {};
		bool host = false, udc = false;
		// A node without dr_mode counts as host. An unlisted mode ends with -EINVAL before a
		// device is registered for the node.
		if (!mode || strcmp(mode, "host") == 0) {
			data.operating_mode = FSL_USB2_DR_HOST;
			host = true;
		} else if (strcmp(mode, "peripheral") == 0) {
			data.operating_mode = FSL_USB2_DR_DEVICE;
			udc = true;
		} else if (strcmp(mode, "otg") == 0) {
			data.operating_mode = FSL_USB2_DR_OTG;
			host = udc = true;
		} else {
			of_node_put(np);
			return -EINVAL;
		}
		data.phy_mode = usb_phy_kind((const char *)of_get_property(np, "phy_type", nullptr));
		data.flags = FSL_USB2_BIG_ENDIAN_FLAG;
		struct platform_device *devs[2] = {};
		int n = 0;
		// In otg mode the two devices share id, resources and platform data, and differ in name.
		if (host)
			devs[n++] = usb_device("fsl-ehci", i, r);
		if (udc)
			devs[n++] = usb_device("fsl-usb2-udc", i, r);
		ret = 0;
		for (int k = 0; k < n && !ret; k++)
			if (IS_ERR(devs[k]))
				ret = PTR_ERR(devs[k]);
		for (int k = 0; k < n && !ret; k++)
			ret = platform_device_add_data(devs[k], &data, sizeof(data));
		// One failure undoes the whole node: a device that did register is removed, and error
		// pointers are skipped.
		if (ret) {
			for (int k = 0; k < n; k++)
				if (!IS_ERR(devs[k]))
					platform_device_unregister(devs[k]);
			of_node_put(np);
			return ret;
		}
	}
	return 0;
}
arch_initcall(fsl_usb_devices_publish);

}
