// orvane:host-build
// The router board: its machine description, the boot monitor's board
// record, the machine set-up, the board's interrupt senses and its lines of
// /proc/cpuinfo.
#include <orvane/kexec.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <asm/setup.h>
#include <asm/udbg.h>
#include <asm/io.h>
#include <orvane/of_fdt.h>
#include <orvane/of.h>
#include <orvane/of_platform.h>
#include <orvane/of_address.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/irqflags.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/memblock.h>
#include <asm/emergency.h>
#include <asm/board_cpld.h>
#include <asm/emulators.h>
#include <asm/time.h>
#include <asm/reg.h>
#include <asm/irq.h>
#include <asm/mpic.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/seq_file.h>
#include <orvane/byteorder.h>
#include <asm/fsl_pci.h>
#include "../../sysdev/fsl_soc.h"

namespace {

constexpr unsigned BDINFO_SIZE = 1592;
constexpr unsigned BVER_SIZE = 512;
constexpr unsigned BLOCK80_SIZE = 80 * 1024;
constexpr unsigned BLOCK1_SIZE = 1024;
constexpr unsigned ENV_SIZE = 1024;
constexpr unsigned ENV_MAX = 1020;
constexpr u64 LOW_LIMIT = 0x40000000; // only the first 1 GB is mapped this early

alignas(8) u8 bdinfo[BDINFO_SIZE];
u8 bver_area[BVER_SIZE + BLOCK80_SIZE + BLOCK1_SIZE];

u32 rec32(unsigned off) { return get_unaligned_be32(bdinfo + off); }
u16 rec16(unsigned off) { return get_unaligned_be16(bdinfo + off); }
void put32(unsigned off, u32 v) { put_unaligned_be32(v, bdinfo + off); }

// A physical range of memory the boot mapping covers.
bool low_range(u64 phys, u64 len)
{
	return phys < LOW_LIMIT && len <= LOW_LIMIT - phys && memblock_range_is_memory(phys, len);
}

void copy_low(void *dst, u64 phys, unsigned len)
{
	if (low_range(phys, len))
		memcpy(dst, phys_to_virt_low(phys), len);
	else
		printk(KERN_WARNING "Board record: block at %#llx lies outside low memory\n", (unsigned long long)phys);
}

} // namespace

extern "C" {

u8 *__res = bdinfo;
unsigned long vesk_ccsrbar = 0xFBF00000;
unsigned long keepro_start, keepro_end;
char stoker_env[ENV_SIZE] = "STOK_ENV_VAR=FALSE";
char *stoker_bver = (char *)bver_area;
const void *board_fdt; // kept for the kexec hand-off

int board_probe(void)
{
	unsigned long root = fdt_boot_root_node();
	return root && fdt_boot_node_is_compatible(root, "MPC85xxADS");
}

void board_bdinfo_read(unsigned long root)
{
	board_fdt = fdt_boot_blob;
	unsigned long len;
	const void *p = root ? fdt_boot_get_prop(root, "orvane,bdinfo", &len) : nullptr;
	u64 phys = p && len >= 4 ? get_unaligned_be32((const u8 *)p + len / 4 * 4 - 4) : 0;
	if (p && len >= 4 && !memblock_range_is_memory(phys, BDINFO_SIZE)) {
		printk(KERN_WARNING "Board record at %#llx lies outside memory: not read\n", (unsigned long long)phys);
		p = nullptr;
	}
	if (p && len >= 4) {
		copy_low(bdinfo, phys, BDINFO_SIZE);
		// A kernel started by kexec gets the same tree, which names this
		// record: it must still be there then.
		memblock_mark_reserved(phys, BDINFO_SIZE);
		vesk_ccsrbar = rec32(0x1c);
		// The boot monitor knows how much memory the board has; a tree
		// that says more would send the kernel to memory that is not there.
		u64 board_mem = rec32(0x04), top = memblock_memory_top();
		if (board_mem >= 0x1000000 && top > board_mem) {
			printk(KERN_WARNING "Device tree memory up to %#llx is more than the board's %lluMB: cut\n",
			       (unsigned long long)top - 1, (unsigned long long)(board_mem >> 20));
			memblock_remove_memory(board_mem, top - board_mem);
		}
		keepro_start = rec32(0x54) + kernel_virt_offset;
		keepro_end = rec32(0x58) + kernel_virt_offset;
		u16 version = rec16(0x4e);
		if (version > 2 && rec32(0x8c) && low_range(rec32(0x8c), BVER_SIZE)) {
			const char *s = (const char *)phys_to_virt_low(rec32(0x8c));
			size_t n = strnlen(s, BVER_SIZE - 1);
			memcpy(stoker_bver, s, n);
			stoker_bver[n] = 0;
		}
		if (version > 3) {
			memset(stoker_env, 0, sizeof(stoker_env));
			if (rec32(0x9c) > ENV_MAX)
				put32(0x9c, ENV_MAX);
			if (rec32(0x98))
				copy_low(stoker_env, rec32(0x98), rec32(0x9c));
		}
		if (version > 4) {
			memset(bver_area + BVER_SIZE, 0, BLOCK80_SIZE + BLOCK1_SIZE);
			if (rec32(0xa0))
				copy_low(bver_area + BVER_SIZE, rec32(0xa0), BLOCK80_SIZE);
			if (rec32(0xa4))
				copy_low(bver_area + BVER_SIZE + BLOCK80_SIZE, rec32(0xa4), BLOCK1_SIZE);
		}
		if (version > 6) {
			memset(bdinfo + 0x1c0, 0, 8 * 4);
			memset(bdinfo + 0x1e0, 0, 512);
			memset(bdinfo + 0x3e0, 0, 512);
			memset(bdinfo + 0x5f0, 0, 33);
			memset(bdinfo + 0x611, 0, 33);
			put32(0x1a8, (u32)(unsigned long)(bdinfo + 0x1c0));
			put32(0x1ac, (u32)(unsigned long)(bdinfo + 0x1e0));
			put32(0x1b0, (u32)(unsigned long)(bdinfo + 0x3e0));
			put32(0x5e0, (u32)(unsigned long)(bdinfo + 0x5f0));
			put32(0x5e4, (u32)(unsigned long)(bdinfo + 0x611));
			static const unsigned cleared[] = {0x1b4, 0x1b8, 0x1bc, 0x5e8, 0x5ec};
			for (unsigned off : cleared)
				put32(off, 0);
		}
	}
	// Boards of 512 MB or less keep a 42 MB crash kernel. Only a region
	// the tree asked for is trimmed: an empty one must stay empty, so the
	// default region replaces it instead of one made from address 0.
	if (rec32(0x04) <= 0x20000000 && crashk_res.start < crashk_res.end)
		crashk_res.end = crashk_res.start + 0x29FFFFF;
}

void board_show_cpuinfo(struct seq_file *m)
{
	u32 hid1 = 0;
#ifdef ORVANE_TARGET
	hid1 = (u32)mfspr(SPRN_HID1);
#endif
	seq_printf(m, "Vendor\t\t: Freescale Semiconductor\n");
	seq_printf(m, "PVR\t\t: 0x%x\n", drev_pvr);
	seq_printf(m, "SVR\t\t: 0x%x\n", drev_svr);
	seq_printf(m, "PLL setting\t: 0x%x\n", (hid1 >> 24) & 0x3f);
}

int vesk_fp_fixup_pci0_ranges(void)
{
	struct of_node *np = of_find_node_by_path("/pci@fbf08000");
	if (!np)
		return -1;
	int len = 0;
	u8 *r = (u8 *)of_get_property(np, "ranges", &len);
	of_node_put(np);
	if (!r || len < 12 * 4)
		return -1;
	put_unaligned_be32(0x1000, r + 5 * 4);
	put_unaligned_be32(0xA8001000, r + 9 * 4);
	put_unaligned_be32(0x2000, r + 11 * 4);
	return 0;
}

int vesk_dt_find_memory_size(u64 *size)
{
	struct of_node *np = of_find_node_by_path("/memory");
	if (!np)
		return -1;
	int len = 0;
	const u8 *reg = (const u8 *)of_get_property(np, "reg", &len);
	of_node_put(np);
	if (!reg || len < 8)
		return -1;
	*size = get_unaligned_be32(reg + 4);
	return 0;
}

// e500v1/v2 cores of the revisions with the SPE overflow erratum.
void spe_erratum_check_pvr(u32 pvr)
{
	u32 ver = pvr >> 16, major = (pvr >> 4) & 0xf, minor = pvr & 0xf;
	if (ver != 0x8020 && ver != 0x8021)
		return;
	if ((major == 1 && minor == 0) || (major == 2 && minor <= 2) || (minor == 0 && major >= 3 && major <= 5))
		spe_reissue_erratum = 1;
}

int spe_erratum_check(void)
{
	spe_erratum_check_pvr(drev_pvr);
	return 0;
}
device_initcall(spe_erratum_check);

static constinit const struct machdep_calls mach_mpc85xx_ads = {
	.name = "MPC85xx ADS",
	.probe = board_probe,
	.arch_setup = board_setup_arch,
	.cpuinfo_board_show = board_show_cpuinfo,
#ifdef ORVANE_TARGET
	// The board's host tests run over a stand-in interrupt layer, which
	// the MPIC's own would collide with: there the hooks stay unset.
	.irq_setup = board_init_irq,
	.irq_fetch = mpic_fetch_irq,
#endif
	.restart_hook = soc_reset_restart,
	.progress = early_console_progress,
#ifdef ORVANE_TARGET
	// The host tests of the board run without the PCI layer.
	.pci_bus_fixup = fsl_pci_bus_windows_inherit,
#endif
	.kexec_run_hook = board_machine_kexec,
};

const struct machdep_calls *const machine_desc_table[] = {&mach_mpc85xx_ads, nullptr};

// The SoC's blocks and the board's local buses as platform devices.
static const struct of_match_entry board_bus_ids[] = {
	{"soc", "", "", nullptr},        {"cpm", "", "", nullptr},        {"localbus", "", "", nullptr},
	{"", "soc", "", nullptr},        {"", "", "simple-bus", nullptr}, {"", "", "gianfar", nullptr},
	{"", "", "", nullptr},
};

// The blocks the emulated SoC has in its register block, by offset. A
// SoC node whose registers the tree puts anywhere else (a changed byte of
// its "reg" or of the bus's "ranges") describes nothing that is there, and
// a driver bound to it would write where the board has no device.
static constinit const u32 emulated_soc_blocks[] = {
	0x3000,                                   // I2C
	BOARD_UART0_OFFSET, BOARD_UART1_OFFSET,
	0x40000, 0x41100, 0x41600,                // MPIC, its first timer group, MSI
	BOARD_GUTS_OFFSET,
	0xff000,                                  // GPIO
};

static bool emulated_soc_has(u64 phys)
{
	for (u32 off : emulated_soc_blocks)
		if (phys == BOARD_CCSR_PHYS + off)
			return true;
	return false;
}

static void node_disable(struct of_node *np)
{
	static const char disabled[] = "disabled";
	auto *prop = (struct of_property *)kzalloc(sizeof(struct of_property), GFP_KERNEL);
	if (!prop)
		return;
	prop->name = const_cast<char *>("status");
	prop->value = const_cast<char *>(disabled);
	prop->length = sizeof(disabled);
	struct of_property *old = of_find_property(np, "status", nullptr);
	if (old)
		of_node_replace_property(np, prop, old);
	else
		of_node_append_property(np, prop);
}

void board_soc_nodes_check(void)
{
	// A real SoC has the blocks its tree lists.
	if (drev_svr)
		return;
	for (of_node *soc = of_find_node_by_type(nullptr, "soc"); soc; soc = of_find_node_by_type(soc, "soc")) {
		for (of_node *np = of_get_next_child(soc, nullptr); np; np = of_get_next_child(soc, np)) {
			struct resource r;
			if (!of_device_is_available(np) || of_address_to_resource(np, 0, &r) || emulated_soc_has(r.start))
				continue;
			printk(KERN_WARNING "Device tree node %pE at %#llx is not one of the board's devices: disabled\n",
			       np->full_name, (unsigned long long)r.start);
			node_disable(np);
		}
	}
}

static int board_publish_devices(void)
{
	if (ppc_md.name != mach_mpc85xx_ads.name)
		return 0;
	board_soc_nodes_check();
	return of_platform_bus_probe(nullptr, board_bus_ids, nullptr);
}
device_initcall(board_publish_devices);

}

EXPORT_SYMBOL(__res);
EXPORT_SYMBOL(vesk_ccsrbar);
EXPORT_SYMBOL(keepro_start);
EXPORT_SYMBOL(keepro_end);
EXPORT_SYMBOL(stoker_env);
EXPORT_SYMBOL(stoker_bver);
EXPORT_SYMBOL(vesk_fp_fixup_pci0_ranges);
EXPORT_SYMBOL(vesk_dt_find_memory_size);
