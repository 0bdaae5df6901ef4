// orvane:host-build
// Device-tree helpers for processor and cache nodes.
#include <asm/cacheinfo.h>
#include <asm/prom.h>
#include <orvane/export.h>
#include <orvane/of.h>
#include <orvane/string.h>

extern "C" {

// The processor number is ignored; the match is on the boot processor's hardware id. The node
// comes back with a reference that the caller must put.
struct of_node *of_get_cpu_node(int, unsigned int *thread)
{
	// One processor: the node is the boot processor's.
	const u32 hw = (u32)boot_cpuid_phys;
	for (struct of_node *np = of_find_node_by_type(nullptr, "cpu"); np; np = of_find_node_by_type(np, "cpu")) {
		int len;
		const void *servers = of_get_property(np, "ibm,ppc-interrupt-server#s", &len);
		if (servers) {
			// One four-byte cell per thread, and the matching position is the thread number. A
			// node with this list but no match is passed over without trying "reg".
			for (int t = 0; t < len / 4; t++) {
				if ((u32)of_read_cells((const u8 *)servers + 4 * t, 1) == hw) {
					if (thread)
						*thread = (unsigned int)t;
					return np;
				}
			}
			continue;
		}
		const void *reg = of_get_property(np, "reg", &len);
		if (reg && len >= 4 && (u32)of_read_cells(reg, 1) == hw) {
			if (thread)
				*thread = 0;
			return np;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(of_get_cpu_node);

// An explicit link wins over a child node; only processor nodes are searched for a cache child.
// The result carries a reference.
struct of_node *next_cache_node_find(const struct of_node *node)
{
	if (struct of_node *n = of_parse_phandle(node, "l2-cache", 0))
		return n;
	if (struct of_node *n = of_parse_phandle(node, "next-level-cache", 0))
		return n;
	if (node->type && !strcmp(node->type, "cpu")) {
		for (struct of_node *child = of_get_next_child(node, nullptr); child;
		     child = of_get_next_child(node, child))
			if (child->type && !strcmp(child->type, "cache"))
				return child;
	}
	return nullptr;
}

// Layout: one bus cell, cna address cells, cns size cells. With cna 2 and cns 1 the address is
// read at byte 8 and the size at byte 12; higher cells are dropped. Returns cns.
int dma_window_parse(const struct of_node *node, const void *window, unsigned long *bus, unsigned long *addr,
		     unsigned long *size)
{
	const u8 *cells = (const u8 *)window;
	*bus = (unsigned long)of_read_cells(cells, 1);
	cells += 4;
	const void *prop = of_get_property(node, "ibm,#dma-address-cells", nullptr);
	if (!prop)
		prop = of_get_property(node, "#address-cells", nullptr);
	int cna = prop ? (int)of_read_cells(prop, 1) : of_n_addr_cells((struct of_node *)node);
	// The address is the last of its cells.
	*addr = cna > 0 ? (unsigned long)of_read_cells(cells + 4 * (cna - 1), 1) : 0;
	cells += 4 * cna;
	prop = of_get_property(node, "ibm,#dma-size-cells", nullptr);
	int cns = prop ? (int)of_read_cells(prop, 1) : of_n_size_cells((struct of_node *)node);
	*size = cns > 0 ? (unsigned long)of_read_cells(cells + 4 * (cns - 1), 1) : 0;
	return cns;
}
}
