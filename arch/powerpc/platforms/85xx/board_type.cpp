// The board type of the emulated board: the root node's "orvane,board-type"
// (0 without it), set before the drivers start.
#include <asm/board_cpld.h>
#include <orvane/of.h>
#include <orvane/init.h>
#include <orvane/byteorder.h>

extern "C" int board_cpld_setup(void)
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
