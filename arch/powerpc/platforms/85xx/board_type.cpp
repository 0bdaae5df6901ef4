// orvane:host-build
// Which card the image runs on, decoded from the SoC's reset
// configuration word, and what the card type decides of its interrupts.
#include <asm/board_cpld.h>
#include <orvane/irqdesc.h>
#include <orvane/export.h>

extern "C" {

u32 drev_bdtype = BOARD_TYPE_RP, drev_gbdtype = BOARD_TYPE_RP, drev_subtype;
u32 drev_pvr, drev_svr;
u32 drev_fp_subtype, drev_htp;

void board_type_decode(u32 porcr)
{
	drev_bdtype = porcr & 0xf0;
	drev_subtype = porcr & 0x0f;
	drev_gbdtype = drev_bdtype == BOARD_TYPE_DREV ? drev_subtype << 4 : drev_bdtype;
}

// Level high for the board's devices on MPIC inputs 2 up to a last one
// that depends on the card; the rest of 0-10 are level low.
unsigned int board_irq_sense(unsigned int hw)
{
	unsigned int last_high = drev_bdtype == BOARD_TYPE_FP ? 6 : drev_bdtype == BOARD_TYPE_CC ? 5 : 4;
	return hw >= 2 && hw <= last_high ? IRQ_TYPE_LEVEL_HIGH : IRQ_TYPE_LEVEL_LOW;
}

}

EXPORT_SYMBOL(drev_bdtype);
EXPORT_SYMBOL(drev_gbdtype);
EXPORT_SYMBOL(drev_subtype);
EXPORT_SYMBOL(drev_pvr);
EXPORT_SYMBOL(drev_svr);
EXPORT_SYMBOL(drev_fp_subtype);
EXPORT_SYMBOL(drev_htp);
