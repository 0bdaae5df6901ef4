// orvane:host-build
// The 16 MB boot flash at the top of the 32-bit space, its six partitions
// (the running boot ROM read-only) and the CPLD's write enable, handed to
// the physical-map flash driver. A board tree that describes the flash (a
// "cfi-flash" node) decides the window and the table instead: the emulated
// board's flash sits elsewhere, and is there only when given a drive.
#include <asm/board_cpld.h>
#include <orvane/mtd/physmap.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/byteorder.h>
#include <orvane/ioport.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>

namespace {

constexpr u64 FLASH_PHYS = 0xFF000000;
constexpr u32 FLASH_SIZE = 0x1000000;
constexpr u32 FLASH_WIDTH = 2;
constexpr int MAX_TREE_PARTS = 8;

constinit const struct mtd_partition flash_parts[] = {
	{"Crashdump", 0xA00000, 0x000000, 0, nullptr},
	{"Tally Data", 0x200000, 0xA00000, 0, nullptr},
	{"NVRAM Backup", 0x020000, 0xC00000, 0, nullptr},
	{"Upgrade Boot Rom", 0x1E0000, 0xC20000, 0, nullptr},
	{"NVRAM", 0x020000, 0xE00000, 0, nullptr},
	{"Running Boot Rom", 0x1E0000, 0xE20000, MTD_WRITEABLE, nullptr},
};

struct mtd_partition tree_parts[MAX_TREE_PARTS];

u64 read_cells(const be32 *p, int n)
{
	u64 v = 0;
	for (int i = 0; i < n; i++)
		v = v << 32 | be32_to_cpu(p[i]);
	return v;
}

// The node's partition children ("reg" offset and size, "label",
// "read-only"); 0 when it has none or one is malformed, so the board's own
// table stands.
int tree_partitions(struct of_node *np, u32 size)
{
	int ac = 1, sc = 1;
	const be32 *ac_p = (const be32 *)of_get_property(np, "#address-cells", nullptr);
	const be32 *sc_p = (const be32 *)of_get_property(np, "#size-cells", nullptr);
	if (ac_p)
		ac = (int)be32_to_cpu(*ac_p);
	if (sc_p)
		sc = (int)be32_to_cpu(*sc_p);
	if (ac < 1 || ac > 2 || sc < 1 || sc > 2)
		return 0;
	int n = 0;
	for (struct of_node *c = of_get_next_child(np, nullptr); c; c = of_get_next_child(np, c)) {
		int len = 0;
		const be32 *reg = (const be32 *)of_get_property(c, "reg", &len);
		if (!reg)
			continue;
		if (n == MAX_TREE_PARTS || len != 4 * (ac + sc)) {
			of_node_put(c);
			return 0;
		}
		u64 ofs = read_cells(reg, ac), sz = read_cells(reg + ac, sc);
		if (!sz || ofs >= size || sz > size - ofs) {
			printk(KERN_WARNING "board flash: partition %d outside the window\n", n);
			of_node_put(c);
			return 0;
		}
		const char *label = (const char *)of_get_property(c, "label", nullptr);
		tree_parts[n].name = label ? label : c->name;
		tree_parts[n].offset = ofs;
		tree_parts[n].size = sz;
		tree_parts[n].mask_flags = of_get_property(c, "read-only", nullptr) ? MTD_WRITEABLE : 0;
		tree_parts[n].ecclayout = nullptr;
		n++;
	}
	return n;
}

} // namespace

extern "C" int board_flash_init(void)
{
	struct of_node *np = of_find_compatible_node(nullptr, nullptr, "cfi-flash");
	if (!np) {
		physmap_compat_set_window(FLASH_PHYS, FLASH_SIZE, FLASH_WIDTH, board_flash_set_vpp);
		physmap_compat_set_parts(flash_parts, sizeof(flash_parts) / sizeof(flash_parts[0]));
		return 0;
	}
	struct resource r;
	if (!of_device_is_available(np) || of_address_to_resource(np, 0, &r) || r.end < r.start ||
	    r.end - r.start >= 0x100000000ull) {
		// Described but switched off (no drive behind it): nothing to probe.
		physmap_compat_set_window(0, 0, FLASH_WIDTH, nullptr);
		of_node_put(np);
		return 0;
	}
	u32 size = (u32)(r.end - r.start + 1);
	const be32 *bw = (const be32 *)of_get_property(np, "bank-width", nullptr);
	// The CPLD's write enable is the real board's; the tree's flash has none.
	physmap_compat_set_window(r.start, size, bw ? be32_to_cpu(*bw) : FLASH_WIDTH, nullptr);
	int n = tree_partitions(np, size);
	if (n)
		physmap_compat_set_parts(tree_parts, n);
	else
		physmap_compat_set_parts(flash_parts, sizeof(flash_parts) / sizeof(flash_parts[0]));
	of_node_put(np);
	return 0;
}
arch_initcall(board_flash_init);
