// orvane:host-build
// The board-type word and the board CPLD. The emulated board has neither:
// the type comes from the tree (board_type.cpp) and the CPLD is a block of
// words in RAM that reads as zero until written, so the drivers that use it
// run the same paths as on the router board.
#include <asm/board_cpld.h>
#include <orvane/export.h>

namespace {
alignas(4) u8 cpld_model[CPLD_REGS_SIZE];
}

extern "C" {
u32 drev_bdtype;
volatile u8 __iomem *drev_cpldp = cpld_model;
}

EXPORT_SYMBOL(drev_bdtype);
EXPORT_SYMBOL(drev_cpldp);
