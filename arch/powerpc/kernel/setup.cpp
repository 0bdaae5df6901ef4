// orvane:host-build
// Architecture set-up after the early scan, the machine-description probe
// and the machine services built on it: restart, halt and power-off.
#include <asm/mmu_context.h>
#include <asm/setup.h>
#include <asm/exception-stacks.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <asm/udbg.h>
#include <asm/pgtable.h>
#include <orvane/memblock.h>
#include <orvane/of.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/irqflags.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/of_fdt.h>
#ifdef ORVANE_TARGET
#include <asm/emergency.h>
#endif

extern "C" {
struct machdep_calls ppc_md;
void *exception_level_stack_table[EXC_LEVELS];
}

namespace {

__noreturn void spin_forever()
{
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

__noreturn void stop_with(void (*hook)(void))
{
	machine_shutdown_hook();
	if (hook)
		hook();
	printk(KERN_EMERG "System Halted, OK to turn off power\n");
	local_irq_disable();
	spin_forever();
}

// Keeps the initrd only when it lies wholly in kernel-virtual memory.
void initrd_range_check()
{
	if (initrd_start >= kernel_virt_offset && initrd_end >= kernel_virt_offset && initrd_end > initrd_start) {
		printk("Found initrd at 0x%lx:0x%lx\n", initrd_start, initrd_end);
		return;
	}
	initrd_start = initrd_end = 0;
	initrd_below_start_ok = 0;
}

} // namespace

extern "C" {

void machine_probe_all(void)
{
	for (const machdep_calls *const *m = machine_desc_table; *m; m++) {
		ppc_md = **m;
		if (ppc_md.probe && ppc_md.probe()) {
			printk(KERN_INFO "Using %s machine description\n", ppc_md.name);
			return;
		}
	}
	// Nothing here can run this board: say so on the board's own port and
	// reset, rather than boot on with no machine.
	memset(&ppc_md, 0, sizeof(ppc_md));
	unsigned long root = fdt_boot_root_node(), len = 0;
	const char *compat = root ? (const char *)fdt_boot_get_prop(root, "compatible", &len) : nullptr;
	if (!compat || !len || !memchr(compat, 0, len))
		compat = "";
	panic("No machine description fits this board (root compatible \"%pE\")", compat);
}

void machine_shutdown_hook(void)
{
	if (ppc_md.shutdown_hook)
		ppc_md.shutdown_hook();
}

void machine_reboot(char *cmd)
{
	machine_shutdown_hook();
	if (ppc_md.restart_hook)
		ppc_md.restart_hook(cmd);
#ifdef ORVANE_TARGET
	else
		emergency_board_reset(); // no machine yet: the board's own reset
#endif
	printk(KERN_EMERG "System Halted, OK to turn off power\n");
	local_irq_disable();
	spin_forever();
}

void machine_power_off(void) { stop_with(ppc_md.power_off_hook); }
void machine_halt_stop(void) { stop_with(ppc_md.halt_hook); }

void setup_arch(char **cmdline_p)
{
	*cmdline_p = cmd_line;
	fdt_boot_unflatten_all();
	initrd_range_check();
	if (ppc_md.early_setup)
		ppc_md.early_setup();
	legacy_serial_ports_find();
	early_console_register();
#ifdef ORVANE_TARGET
	if (!early_console_hooks.putc) {
		// The tree names no console this board has: its first port it is.
		early_console_emergency();
		early_console_fallback = true;
		printk(KERN_WARNING "No usable console port in the device tree: using the board's first serial port\n");
	}
#endif
	for (void *&stack : exception_level_stack_table)
		stack = phys_to_virt_low(memblock_alloc_or_panic(8192, 8192));
#ifdef ORVANE_TARGET
	// The memory steps need the whole memory code; the host tests of this
	// file stop short of them.
	bootmem_boot_init();
#endif
	if (ppc_md.progress)
		ppc_md.progress("setup_arch: bootmem", 0x3eab);
	if (ppc_md.arch_setup)
		ppc_md.arch_setup();
	if (ppc_md.progress)
		ppc_md.progress("arch: exit", 0x3eab);
#ifdef ORVANE_TARGET
	paging_setup();
#endif
	mmu_context_setup();
}

int check_legacy_ioport(unsigned long port)
{
	of_node *np = nullptr;
	switch (port) {
	case 0x60: // the keyboard controller
		np = of_find_compatible_node(nullptr, nullptr, "pnpPNP,303");
		if (!np)
			np = of_find_compatible_node(nullptr, nullptr, "pnpPNP,f03");
		if (!np)
			np = of_find_node_by_type(nullptr, "8042");
		if (!np)
			np = of_find_node_by_name(nullptr, "8042");
		break;
	case 0x3f0: // the floppy controller
		np = of_find_node_by_type(nullptr, "fdc");
		break;
	default:
		return -ENODEV;
	}
	if (!np)
		return -ENODEV;
	of_node *parent = of_get_parent(np);
	of_node_put(np);
	int ret = parent && parent->type && strcmp(parent->type, "isa") == 0 ? 0 : -ENODEV;
	of_node_put(parent);
	return ret;
}

static int ppc_late_init(void)
{
	if (ppc_md.progress)
		ppc_md.progress("             ", 0xffff);
	if (ppc_md.late_init)
		ppc_md.late_init();
	return 0;
}
arch_initcall(ppc_late_init);

}

EXPORT_SYMBOL(machine_power_off);
EXPORT_SYMBOL(check_legacy_ioport);
