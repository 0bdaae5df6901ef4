// orvane:host-build
// The board's bring-up: the card's registers mapped, its type read and its
// devices pulsed out of reset, the local-access windows of the cards that
// need them and the interrupt controller's mapping.
#include <asm/board_cpld.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <asm/reg.h>
#include <asm/io.h>
#include <asm/time.h>
#include <orvane/memblock.h>
#include <orvane/of_fdt.h>
#include <orvane/printk.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include <asm/emergency.h>
#include <orvane/of_address.h>
#include <orvane/of.h>
#include "../../sysdev/fsl_soc.h"

namespace {

void wait_ms(unsigned ms)
{
	while (ms--)
		udelay(1000);
}

// The forwarding card's reset: clear, 2 ms, set, 200 us, clear, 2 ms.
void fp_pulse(u32 set_mask)
{
	board_cpld_clear(CPLD_FP_RST, 0x300);
	wait_ms(2);
	board_cpld_set(CPLD_FP_RST, set_mask);
	udelay(200);
	board_cpld_clear(CPLD_FP_RST, set_mask);
	wait_ms(2);
}

void map_fp_window(void)
{
	if (drev_svr)
		board_fp_window = (volatile u8 __iomem *)ioremap(0x81000000, 0x100000);
}

} // namespace

extern "C" {

volatile u8 __iomem *board_fp_window;
volatile u8 __iomem *OpenPIC_Addr;

// An SoC that reports no system version (the emulated board) has no
// reset-configuration word either: the tree's root "orvane,board-type"
// stands in for it (0, no card of the router, without it).
u32 board_porcr_read(void)
{
	if (drev_svr) // a real SoC: its word
		return in_be32((volatile u32 __iomem *)(drev_guts + GUTS_PORCR));
	unsigned long root = fdt_boot_root_node(), len = 0;
	const void *p = root ? fdt_boot_get_prop(root, "orvane,board-type", &len) : nullptr;
	return p && len >= 4 ? get_unaligned_be32(p) : 0;
}

void board_map_regs(void)
{
	if (!drev_svr)
		return; // the models stay
	drev_cpldp = (volatile u8 __iomem *)ioremap(CPLD_PHYS, CPLD_REGS_SIZE);
	drev_guts = (volatile u8 __iomem *)ioremap(vesk_ccsrbar + GUTS_OFFSET, GUTS_SIZE);
}

void board_card_reset(void)
{
	switch (drev_bdtype) {
	case BOARD_TYPE_RP: {
		vesk_rp_reset();
		bool rev1 = (drev_svr & 0xf0) == 0x10;
		u32 mask = rev1 ? 0x8B20 : 0x8B23;
		udelay(200);
		board_cpld_set(CPLD_RP_DEV_RST, mask);
		wait_ms(100);
		board_cpld_clear(CPLD_RP_DEV_RST, mask);
		wait_ms(2);
		if (!rev1)
			board_cpld_clear(CPLD_RP_DEV_RST, 0x00140000);
		printk("vesk: RP RpDevRstCntrl reset to %x\n", board_cpld_read(CPLD_RP_DEV_RST));
		break;
	}
	case BOARD_TYPE_FP:
		map_fp_window();
		vesk_ccfp_reset();
		fp_pulse(0x700);
		printk("vesk: FP FpRstCntrl reset dingo \n");
		if (get_unaligned_be32(__res + 0x20) & 0x10000000) {
			board_cpld_clear(CPLD_FP_RST, 0x1);
			printk("Brisal: okern FP, no PKT_RDY\n");
		}
		vesk_fp_fixup_pci0_ranges();
		break;
	case BOARD_TYPE_CC:
		vesk_ccfp_reset();
		if (board_cpld_read(CPLD_CC_RST) & 0x20)
			board_cpld_write(CPLD_CC_RST, board_cpld_read(CPLD_CC_RST) & ~0x21u);
		break;
	case BOARD_TYPE_DREV:
		if (drev_subtype == 1) {
			vesk_rp_reset();
			board_cpld_set(CPLD_RP_DEV_RST, 0x8300);
			udelay(200);
			board_cpld_clear(CPLD_RP_DEV_RST, 0x8300);
			wait_ms(2);
			printk("drev: RP RpDevRstCntrl reset to %x\n", board_cpld_read(CPLD_RP_DEV_RST));
		} else if (drev_subtype == 2) {
			map_fp_window();
			drev_ccfp_reset();
			fp_pulse(0x300);
			printk("drev: FP FpRstCntrl reset dingo \n");
		} else if (drev_subtype == 3) {
			drev_ccfp_reset();
			board_cpld_write(CPLD_CC_RST, 0xFF);
			udelay(200);
			board_cpld_write(CPLD_CC_RST, 0);
			udelay(200);
			printk("drev: CC only 1 i2c device(hacked). CcRstCntrl = 0\n");
		}
		break;
	}
}

void board_early_setup(void)
{
	board_parse_bootparams(cmd_line);
#ifdef ORVANE_TARGET
	drev_pvr = (u32)mfspr(SPRN_PVR);
	drev_svr = (u32)mfspr(SPRN_SVR);
#endif
	board_map_regs();
	board_type_decode(board_porcr_read());
	printk("Brisal:bdtype %x %x subtype %x drev_svr %x mask  %x  != %x\n", drev_bdtype, drev_gbdtype, drev_subtype,
	       drev_svr, 0xF0, 0x10);
	board_card_reset();
}

// The local-access windows the forwarding and big route-processor boards
// need before the bridges are set up, and the record of the board's
// HyperTransport bridge (reached through its own address/data pair, never
// scanned).
static void board_ht_bridge_setup(void)
{
	if (drev_bdtype == BOARD_TYPE_CC && drev_subtype == 4)
		return;
	bool rp_big = drev_bdtype == BOARD_TYPE_RP && memblock_total_memory() > 0x80000000ull;
	if (rp_big || drev_bdtype == BOARD_TYPE_FP) {
		volatile u8 __iomem *law = (volatile u8 __iomem *)ioremap(vesk_ccsrbar, 0xD08);
		if (law && rp_big) {
			out_be32((volatile u32 __iomem *)(law + 0xC70), 0x80200014);
			printk("VESK vesk85xx_setup_hose(): RP early mod lawar3 %x\n",
			       in_be32((volatile u32 __iomem *)(law + 0xC70)));
		} else if (law) {
			out_be32((volatile u32 __iomem *)(law + 0xC90), 0x8000000D);
			printk("VESK vesk85xx_setup_hose(): FP early mod lawar4 %x\n",
			       in_be32((volatile u32 __iomem *)(law + 0xC90)));
		}
	}
#ifdef ORVANE_TARGET
	struct pcibios_controller *hose = pcibios_controller_alloc(nullptr);
	if (!hose) {
		printk("<3>vesk_setup_ht -- failed to alloc pcibios controller\n");
		return;
	}
	hose->first_busno = 1;
	hose->last_busno = -1;
	indirect_pci_setup(hose, vesk_ccsrbar + 0xB000, vesk_ccsrbar + 0xB004,
			   PPC_INDIRECT_TYPE_BIG_ENDIAN | PPC_INDIRECT_TYPE_FSL_CFG_REG_LINK);
	hose->mem_resources[0].name = "HT host bridge";
	hose->mem_resources[0].start = 0xC0000000;
	hose->mem_resources[0].end = 0xC1FFFFFF;
	hose->mem_resources[0].flags = IORESOURCE_MEM;
	drev_hose_ht = hose;
#endif
}

#ifdef ORVANE_TARGET
// The SoC's PCI controllers this board type uses; the board's filter then
// hides each one's own header from the scan. (The board's host tests run
// without the PCI layer.)
// The emulated SoC has one PCI controller, at 0x8000 of its register
// block: a bridge the tree puts anywhere else (a changed byte of its "reg")
// describes nothing that is there, and setting it up would write where the
// board has no device.
static bool board_pci_bridge_is_there(struct of_node *np)
{
	struct resource r;
	if (drev_svr || of_address_to_resource(np, 0, &r) || r.start == BOARD_CCSR_PHYS + 0x8000)
		return true; // a real SoC's, or one the bridge set-up refuses itself
	printk(KERN_WARNING "PCI host bridge %pE at %#llx is not the board's: not set up\n", np->full_name,
	       (unsigned long long)r.start);
	return false;
}

static void board_pci_bridges_add(void)
{
	for (struct of_node *np = of_find_compatible_node(nullptr, "pci", "fsl,mpc8540-pci"); np;
	     np = of_find_compatible_node(np, "pci", "fsl,mpc8540-pci"))
		if (board_pci_bridge_is_there(np))
			fsl_pci_bridge_add(np, 1);
	if (drev_bdtype == BOARD_TYPE_CC && drev_subtype == 4)
		for (struct of_node *np = of_find_compatible_node(nullptr, "pci", "fsl,mpc8548-pcie"); np;
		     np = of_find_compatible_node(np, "pci", "fsl,mpc8548-pcie"))
			fsl_pci_bridge_add(np, 1);
	ppc_md.pci_config_exclude = board_pci_hide_host_bridge;
}
#endif

static void board_openpic_map(void)
{
	u64 base = get_immrbase();
	if (base != ~0ull)
		OpenPIC_Addr = (volatile u8 __iomem *)ioremap(base + 0x40000, 0x40000);
}

void board_setup_arch(void)
{
	if (ppc_md.progress)
		ppc_md.progress("mpc85xx_ads_setup_arch()", 0);
	board_early_setup();
#ifdef ORVANE_TARGET
	board_pci_bridges_add();
	// After the outbound windows, before the console starts.
	board_vga_setup();
#endif
	board_ht_bridge_setup();
	board_openpic_map();
}

}

struct pcibios_controller *drev_hose_ht;

EXPORT_SYMBOL(OpenPIC_Addr);
