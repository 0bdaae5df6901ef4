// drivers/of/of_known.h: the per-node table of the property names the
// tree's readers ask for most.
#pragma once
#include <orvane/types.h>
#include <orvane/of.h>

namespace of_priv {
// The names the readers here ask for on nearly every node: each node made
// from a blob keeps its first property of each in of_node.known, so these
// look-ups take no walk and no string compare. The last few are told apart
// when a tree is expanded, and kept nowhere.
enum prop_id : u8 {
	PROP_COMPATIBLE,
	PROP_STATUS,
	PROP_ADDRESS_CELLS,
	PROP_SIZE_CELLS,
	PROP_INTERRUPT_CELLS,
	PROP_REG,
	PROP_RANGES,
	PROP_DMA_RANGES,
	PROP_ASSIGNED_ADDRESSES,
	PROP_INTERRUPTS,
	PROP_INTERRUPT_PARENT,
	PROP_INTERRUPT_CONTROLLER,
	PROP_INTERRUPT_MAP,
	PROP_INTERRUPT_MAP_MASK,
	PROP_KNOWN, // the number kept per node
	PROP_NAME = PROP_KNOWN,
	PROP_DEVICE_TYPE,
	PROP_PHANDLE,
	PROP_ORVANE_PHANDLE,
	PROP_IBM_PHANDLE,
	PROP_OTHER,
};

// Every listed name by number, the kept ones first.
inline constexpr const char *known_names[PROP_OTHER] = {
	"compatible",         "status",           "#address-cells",       "#size-cells",   "#interrupt-cells",
	"reg",                "ranges",           "dma-ranges",           "assigned-addresses",
	"interrupts",         "interrupt-parent", "interrupt-controller", "interrupt-map", "interrupt-map-mask",
	"name",               "device_type",      "phandle",              "orvane,phandle", "ibm,phandle",
};

// The number of a property name: PROP_OTHER for any name not listed.
prop_id classify(const char *name);

// Fills a node's table from its list (under devtree_lock once the tree is
// in use); nothing for a node without one.
void known_rebuild(of_node *np);

// The look-up by name, for a node without the table (made at run time).
of_property *find_known_by_name(const of_node *np, prop_id id, int *lenp);

// of_find_property and of_get_property for a kept name.
inline of_property *find_known(const of_node *np, prop_id id, int *lenp)
{
	if (!np)
		return nullptr;
	if (!np->known) [[unlikely]]
		return find_known_by_name(np, id, lenp);
	of_property *pp = np->known[id];
	if (pp && lenp)
		*lenp = pp->length;
	return pp;
}

inline const void *get_known(const of_node *np, prop_id id, int *lenp)
{
	of_property *pp = find_known(np, id, lenp);
	return pp ? pp->value : nullptr;
}
} // namespace of_priv
