// orvane:host-build
// The SoC's shared services, read once from the tree's "soc" node; the
// restart through the reset-control register; the USB controllers as
// platform devices with the mode and PHY kind their drivers need.
#include "fsl_soc.h"
#include <asm/machdep.h>
#include <asm/io.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/irqflags.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <asm/emergency.h>

namespace {

constexpr unsigned RSTCR = 0xb0;
u32 sys_freq_cache = ~0u;
u64 immr_cache = ~0ull;

int find_rstcr(const fdt_node_path *path, void *data)
{
	const char *uname = path->uname[path->depth];
	size_t n = strlen("global-utilities");
	if (strncmp(uname, "global-utilities", n) != 0 || (uname[n] && uname[n] != '@'))
		return 0;
	if (!fdt_boot_get_prop(path->node[path->depth], "fsl,has-rstcr", nullptr))
		return 0;
	u64 addr, size;
	if (fdt_path_translate_reg(path, &addr, &size) < 0)
		return 0;
	// Only the board's own register resets it; a write anywhere else would
	// reach a device that is not there.
	if (addr != BOARD_CCSR_PHYS + BOARD_GUTS_OFFSET) {
		printk(KERN_WARNING "Global utilities at %#llx are not the board's: reset through the board's\n",
		       (unsigned long long)addr);
		addr = BOARD_CCSR_PHYS + BOARD_GUTS_OFFSET;
	}
	*static_cast<u64 *>(data) = addr;
	return 1;
}

// resource 0: the first "reg" range; resource 1: the first interrupt.
int usb_resources(struct of_node *np, struct resource r[2])
{
	memset(r, 0, 2 * sizeof(*r));
	int ret = of_address_to_resource(np, 0, &r[0]);
	if (ret)
		return ret;
	of_irq_to_resource(np, 0, &r[1]);
	return 0;
}

struct platform_device *usb_device(const char *name, int id, struct resource r[2])
{
	struct platform_device *pdev = platform_device_register_simple(name, id, r, 2);
	if (IS_ERR(pdev))
		return pdev;
	pdev->dev.coherent_dma_mask = 0xFFFFFFFFull;
	pdev->dev.dma_mask = &pdev->dev.coherent_dma_mask;
	return pdev;
}

} // namespace

extern "C" {

volatile u32 __iomem *soc_reset_register;

u32 fsl_get_sys_freq(void)
{
	if (sys_freq_cache != ~0u)
		return sys_freq_cache;
	struct of_node *soc = of_find_node_by_type(nullptr, "soc");
	if (!soc)
		return sys_freq_cache;
	int len = 0;
	const void *p = of_get_property(soc, "clock-frequency", &len);
	if (!p || len != 4 || get_unaligned_be32(p) == 0)
		p = of_get_property(soc, "bus-frequency", &len);
	if (p && len == 4)
		sys_freq_cache = get_unaligned_be32(p);
	of_node_put(soc);
	return sys_freq_cache;
}

u64 get_immrbase(void)
{
	if (immr_cache != ~0ull)
		return immr_cache;
	struct of_node *soc = of_find_node_by_type(nullptr, "soc");
	if (!soc)
		return immr_cache;
	int len = 0;
	const void *cells = of_get_property(soc, "#address-cells", &len);
	unsigned na = cells && len == 4 ? get_unaligned_be32(cells) : 2;
	const be32 *ranges = (const be32 *)of_get_property(soc, "ranges", &len);
	if (ranges && len > 0 && (unsigned)len >= (na + 1) * 4)
		immr_cache = of_translate_address(soc, ranges + na);
	of_node_put(soc);
	return immr_cache;
}

void soc_reset_restart(char *)
{
	local_irq_disable();
	if (soc_reset_register)
		out_be32(soc_reset_register, 0x2);
#ifdef ORVANE_TARGET
	else
		emergency_board_reset(); // not mapped yet, or the tree's is not the board's
#endif
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

int soc_rstcr_setup(void)
{
	u64 guts = 0;
	if (fdt_boot_walk_paths(find_rstcr, &guts) == 1) {
		void __iomem *regs = ioremap(guts, 0x1000);
		if (regs)
			soc_reset_register = (volatile u32 __iomem *)((u8 __iomem *)regs + RSTCR);
		else
			printk(KERN_ERR "Error: reset control register not mapped!\n");
	}
	if (!soc_reset_register && ppc_md.restart_hook == soc_reset_restart)
		printk(KERN_ERR "No RSTCR register, warm reboot won't work\n");
	return 0;
}
arch_initcall(soc_rstcr_setup);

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

int fsl_usb_devices_publish(void)
{
	struct resource r[2];
	int i = 0, ret;
	for (struct of_node *np = nullptr; (np = of_find_compatible_node(np, nullptr, "fsl-usb2-mph")) != nullptr; i++) {
		if ((ret = usb_resources(np, r)) != 0) {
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
		if (!of_device_is_available(np))
			continue;
		if ((ret = usb_resources(np, r)) != 0) {
			of_node_put(np);
			return ret;
		}
		const char *mode = (const char *)of_get_property(np, "dr_mode", nullptr);
		struct fsl_usb2_platform_data data = {};
		bool host = false, udc = false;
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

EXPORT_SYMBOL(fsl_get_sys_freq);
EXPORT_SYMBOL(get_immrbase);
