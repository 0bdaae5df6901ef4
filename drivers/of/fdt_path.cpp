// Flat-tree walks that know each node's ancestors, and translation of a
// node's first address through the buses above it.
#include <orvane/of_fdt.h>
#include <orvane/of.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include "of_private.h"

namespace {

// Extends the boot node walk so that a callback sees the whole chain of nodes from the root down
// to the current one. One path lives on the walker's stack, and each step overwrites the slot of
// its own depth, so slots past depth are leftovers. The helpers read that chain: downward to build
// a full name, upward to find cell counts and translate addresses.
struct path_walk {
	fdt_node_path path;
	fdt_path_fn cb;
	void *data;
};

int path_step(unsigned long node, const char *uname, int depth, void *data)
{
	auto *w = static_cast<path_walk *>(data);
	// Nodes too deep for the arrays never reach the callback.
	if (depth >= FDT_MAX_DEPTH)
		return 0;
	w->path.depth = depth;
	// Relies on a parent being visited before its children: slots 0 to depth - 1 then still hold
	// the ancestors.
	w->path.node[depth] = node;
	w->path.uname[depth] = uname;
	return w->cb(&w->path, w->data);
}

// Cell count named prop, looked up from level up to the root; default 1.
u32 cells_from(const fdt_node_path *p, int level, const char *prop)
{
	for (int i = level; i >= 0; i--) {
		// A value shorter than one cell counts as absent, and the search moves on to the parent.
		unsigned long len;
		const void *v = fdt_boot_get_prop(p->node[i], prop, &len);
		if (v && len >= 4)
			return get_unaligned_be32(v);
	}
	return 1;
}

} // namespace

extern "C" {

int fdt_boot_walk_paths(fdt_path_fn cb, void *data)
{
	path_walk w = {};
	w.cb = cb;
	w.data = data;
	return fdt_boot_walk_nodes(path_step, &w);
}

int fdt_path_full_name(const struct fdt_node_path *path, char *buf, unsigned long size)
{
	unsigned long n = 0;
	if (size < 2)
		return -ENAMETOOLONG;
	if (path->depth == 0) {
		buf[0] = '/';
		buf[1] = 0;
		return 0;
	}
	for (int i = 1; i <= path->depth; i++) {
		unsigned long l = strlen(path->uname[i]);
		// Counts the slash, the name and the terminator: with size 8 and n 0, a 6-character name
		// just fits and a 7-character one is refused.
		if (n + 1 + l + 1 > size)
			return -ENAMETOOLONG;
		buf[n++] = '/';
		memcpy(buf + n, path->uname[i], l);
		n += l;
	}
	buf[n] = 0;
	return 0;
}

int fdt_path_equals(const struct fdt_node_path *path, const char *full)
{
	char buf[256];
	if (fdt_path_full_name(path, buf, sizeof(buf)) < 0)
		return 0;
	return of_priv::eq_nocase(buf, full);
}

int fdt_path_translate_reg(const struct fdt_node_path *path, u64 *addr, u64 *size)
{
	int d = path->depth;
	if (d < 1)
		return -EINVAL;
	// The parent's cell counts describe a node's "reg", which is why the root is refused above.
	u32 na = cells_from(path, d - 1, "#address-cells"), ns = cells_from(path, d - 1, "#size-cells");
	if (!na || na > OF_MAX_ADDR_CELLS || ns > OF_MAX_ADDR_CELLS)
		return -EINVAL;
	unsigned long len;
	const u8 *reg = (const u8 *)fdt_boot_get_prop(path->node[d], "reg", &len);
	// With na 2 and ns 1 the first entry takes 12 bytes.
	if (!reg || len < 4 * (na + ns))
		return -EINVAL;
	u64 a = of_read_cells(reg, na);
	if (size)
		*size = of_read_cells(reg + 4 * na, ns);
	// Up through each bus: its "ranges" maps child addresses to its parent's.
	for (int bus = d - 1; bus >= 1; bus--) {
		u32 cna = cells_from(path, bus, "#address-cells"), cns = cells_from(path, bus, "#size-cells");
		u32 pna = cells_from(path, bus - 1, "#address-cells");
		const void *r = fdt_boot_get_prop(path->node[bus], "ranges", &len);
		if (!r || of_ranges_translate(r, len, cna, pna, cns, &a))
			return -EINVAL;
	}
	*addr = a;
	return 0;
}

int fdt_boot_prop_is(unsigned long node, const char *name, const char *s)
{
	unsigned long len;
	const char *v = (const char *)fdt_boot_get_prop(node, name, &len);
	// The terminator must lie inside the property before strcmp may run. For a string list only
	// the first string is compared.
	return v && len > 0 && memchr(v, 0, len) && strcmp(v, s) == 0;
}

}
