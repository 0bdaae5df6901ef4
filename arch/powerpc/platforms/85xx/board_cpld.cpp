// orvane:host-build
// The board CPLD: its register block, the reset routines the card types
// share and the flash write enable. An SoC without a system version (the emulated board)
// has no CPLD behind physical 0x80000000: there the block is a register
// model in RAM that reads as zero until written, so the same paths run.
#include <asm/board_cpld.h>
#include <asm/io.h>
#include <asm/time.h>
#include <orvane/printk.h>
#include <orvane/irqflags.h>
#include <orvane/export.h>

namespace {

alignas(4) u8 cpld_model[CPLD_REGS_SIZE];
alignas(4) u8 guts_model[GUTS_SIZE];

void wait_ms(unsigned ms)
{
	while (ms--)
		udelay(1000);
}

} // namespace

extern "C" {

volatile u8 __iomem *drev_cpldp = cpld_model;
volatile u8 __iomem *drev_guts = guts_model;
DEFINE_SPINLOCK(cpld_lock);
u32 drev_phy; // the PHY reset bits of "drevPHY="

void vesk_rp_reset(void)
{
	if (!(board_cpld_read(CPLD_RP_DEV_RST) & RP_SWITCH_IN_RESET)) {
		printk("vesk: vesk_rp_reset() switch out of reset. Nothing done.\n");
		return;
	}
	printk("vesk: vesk_rp_reset() enabling phy's/switch.\n");
	board_cpld_set(CPLD_RP_DEV_RST, RP_PHY_SWITCH_RESET);
	udelay(1500);
	board_cpld_clear(CPLD_RP_DEV_RST, RP_PHY_SWITCH_RESET);
	udelay(750);
}

void drev_ccfp_reset(void)
{
	printk("drev_ccfp_reset() called\n");
	if (!drev_phy)
		return;
	u32 old = board_cpld_read(CPLD_FLASH_PHY);
	board_cpld_write(CPLD_FLASH_PHY, old | (drev_phy & CPLD_PHY_RESET_MASK));
	wait_ms(3);
	board_cpld_write(CPLD_FLASH_PHY, old & ~CPLD_PHY_RESET_MASK);
	wait_ms(10);
}

int vesk_ccfp_reset(void)
{
	printk("vesk_ccfp_reset() removed\n");
	return 0;
}

void board_flash_set_vpp(struct flash_map *, int on)
{
	unsigned long flags;
	spin_lock_irqsave(&cpld_lock, flags);
	if (on)
		board_cpld_clear(CPLD_FLASH_PHY, CPLD_FLASH_WP);
	else
		board_cpld_set(CPLD_FLASH_PHY, CPLD_FLASH_WP);
	spin_unlock_irqrestore(&cpld_lock, flags);
}

}

EXPORT_SYMBOL(drev_cpldp);
EXPORT_SYMBOL(drev_guts);
EXPORT_SYMBOL(cpld_lock);
EXPORT_SYMBOL(vesk_rp_reset);
EXPORT_SYMBOL(drev_ccfp_reset);
EXPORT_SYMBOL(vesk_ccfp_reset);
