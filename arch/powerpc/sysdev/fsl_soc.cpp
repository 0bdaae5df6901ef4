// orvane:host-build
// The SoC's shared services, read once from the tree's "soc" node, and the
// restart through the reset-control register.
#include "fsl_soc.h"
#include <asm/machdep.h>
#include <asm/io.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_address.h>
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
	u64 addr = 0, size;
	// Only the board's own register resets it; a write anywhere else would
	// reach a device that is not there. A node the buses above cannot place
	// still says the register is there: it is the board's.
	if (fdt_path_translate_reg(path, &addr, &size) < 0) {
		printk(KERN_WARNING "Global utilities have no address on the processor's bus: reset through the board's\n");
		addr = BOARD_CCSR_PHYS + BOARD_GUTS_OFFSET;
	} else if (addr != BOARD_CCSR_PHYS + BOARD_GUTS_OFFSET) {
		printk(KERN_WARNING "Global utilities at %#llx are not the board's: reset through the board's\n",
		       (unsigned long long)addr);
		addr = BOARD_CCSR_PHYS + BOARD_GUTS_OFFSET;
	}
	*static_cast<u64 *>(data) = addr;
	return 1;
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
	bool found = fdt_boot_walk_paths(find_rstcr, &guts) == 1;
	if (found) {
		void __iomem *regs = ioremap(guts, 0x1000);
		if (regs)
			soc_reset_register = (volatile u32 __iomem *)((u8 __iomem *)regs + RSTCR);
		else
			printk(KERN_ERR "Error: reset control register not mapped!\n");
	}
	// Unmapped, the restart still reaches the board's register through the
	// emergency window: only a tree without one means no warm reboot.
	if (!found && ppc_md.restart_hook == soc_reset_restart)
		printk(KERN_ERR "No RSTCR register, warm reboot won't work\n");
	return 0;
}
arch_initcall(soc_rstcr_setup);


}

EXPORT_SYMBOL(fsl_get_sys_freq);
EXPORT_SYMBOL(get_immrbase);
