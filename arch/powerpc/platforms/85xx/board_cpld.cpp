// orvane:host-build
// The board-type word and the board CPLD. The emulated board has neither:
// the type comes from the root node's "orvane,board-type" (0 without it)
// and the CPLD is a block of words in RAM that reads as zero until written,
// so the drivers that use it run the same paths as on the router board.
#include <asm/board_cpld.h>
#include <orvane/of.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/byteorder.h>

namespace {
alignas(4) u8 cpld_model[CPLD_REGS_SIZE];
}

extern "C" {

u32 drev_bdtype;
volatile u8 __iomem *drev_cpldp = cpld_model;

int board_cpld_setup(void)
{
	struct of_node *root = of_find_node_by_path("/");
	int len = 0;
	const be32 *p = root ? (const be32 *)of_get_property(root, "orvane,board-type", &len) : nullptr;
	if (p && len >= 4)
		drev_bdtype = be32_to_cpu(*p);
	of_node_put(root);
	return 0;
}
arch_initcall(board_cpld_setup);

}

EXPORT_SYMBOL(drev_bdtype);
EXPORT_SYMBOL(drev_cpldp);
