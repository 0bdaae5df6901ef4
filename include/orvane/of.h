// include/orvane/of.h: the expanded device tree: nodes, properties,
// lookups and the few changes the board code makes at run time.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>

extern "C" {
struct proc_dir_entry;

struct of_property {
	char *name;
	s32 length; // bytes
	void *value; // raw bytes; cells are big-endian
	struct of_property *next;
};

// A node's "compatible" list cut into its strings, for the property `of`:
// the strings' lengths in order. count OF_COMPAT_UNCUT: more strings, or
// longer ones, than kept. Any change of the node's properties drops the
// cut; a "compatible" value is changed only by replacing its property,
// never rewritten in place.
#define OF_COMPAT_CUT_MAX 7
#define OF_COMPAT_UNCUT 0xff
struct of_compat_cut {
	const struct of_property *of;
	u8 count;
	u8 len[OF_COMPAT_CUT_MAX];
};

struct of_node {
	const char *name; // "name", or "<NULL>"
	const char *type; // "device_type", or "<NULL>"
	u32 phandle;
	char *full_name;
	struct of_property *properties;
	struct of_property *deadprops; // retired or replaced: callers may hold their values
	struct of_node *parent;
	struct of_node *child;
	struct of_node *sibling;
	struct of_node *next;    // last child added, while the tree is built
	struct of_node *allnext; // all nodes in depth-first blob order
	struct proc_dir_entry *pde;
	// The first property of each name the tree's own readers ask for most
	// (drivers/of), by their number; null: look them up by name.
	struct of_property **known;
	// Made at the first match against the node, under devtree_lock.
	struct of_compat_cut compat_cut;
	atomic_t refcount;
	u32 flags;
	void *data;
};

#define OF_DYNAMIC 2  // allocated at run time, freed on release
#define OF_DETACHED 4

struct of_match_entry {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};

extern struct of_node *allnodes;
extern struct of_node *of_chosen;
extern spinlock_t devtree_lock;

struct of_node *of_node_get(struct of_node *node);
void of_node_put(struct of_node *node);

struct of_property *of_find_property(const struct of_node *np, const char *name, int *lenp);
const void *of_get_property(const struct of_node *np, const char *name, int *lenp);
int of_property_read_u32_array(const struct of_node *np, const char *name, u32 *out, size_t count);
int of_property_read_string(const struct of_node *np, const char *name, const char **out);
int of_n_addr_cells(struct of_node *np);
int of_n_size_cells(struct of_node *np);
int of_device_is_available(const struct of_node *np);
int of_device_is_compatible(const struct of_node *np, const char *compat);
int of_machine_is_compatible(const char *compat);
int of_modalias_node(struct of_node *np, const char *prefix, char *buf, int len);

struct of_node *of_find_all_nodes(struct of_node *from);
struct of_node *of_find_node_by_name(struct of_node *from, const char *name);
struct of_node *of_find_node_by_type(struct of_node *from, const char *type);
struct of_node *of_find_compatible_node(struct of_node *from, const char *type, const char *compat);
struct of_node *of_find_matching_node(struct of_node *from, const struct of_match_entry *table);
struct of_node *of_find_node_with_property(struct of_node *from, const char *prop_name);
struct of_node *of_find_node_by_path(const char *path);
struct of_node *of_find_node_by_phandle(u32 handle);
struct of_node *of_get_parent(const struct of_node *node);
struct of_node *of_get_next_parent(struct of_node *node);
struct of_node *of_get_next_child(const struct of_node *node, struct of_node *prev);
struct of_node *of_get_next_available_child(const struct of_node *node, struct of_node *prev);
const struct of_match_entry *of_match_node(const struct of_match_entry *table, const struct of_node *node);
struct of_node *of_parse_phandle(const struct of_node *np, const char *phandle_name, int index);
int of_parse_phandles_with_args(const struct of_node *np, const char *list_name, const char *cells_name,
				int index, struct of_node **out_node, const void **out_args);

int of_node_append_property(struct of_node *np, struct of_property *prop);
int of_node_retire_property(struct of_node *np, struct of_property *prop);
int of_node_replace_property(struct of_node *np, struct of_property *newprop, struct of_property *oldprop);
void of_node_attach(struct of_node *np);
void of_node_detach(struct of_node *np);

// Expanding a blob (see of_fdt.h for the flat readers).
int of_fdt_unflatten_tree(const void *blob, struct of_node **list_head);
void fdt_boot_unflatten_all(void);

// Address translation, for the expanded and the flat tree alike. Cells
// are big-endian words at any alignment; a number is at most
// OF_MAX_ADDR_CELLS cells and keeps its low two when wider.
#define OF_MAX_ADDR_CELLS 4
u64 of_read_cells(const void *cells, unsigned int n);
// Carries *addr from a bus's child address space into its parent's
// through the bus's "ranges" (len bytes of entries of cna child, pna
// parent and cns size cells; an empty property is the identity). 0, or
// -EINVAL for cell counts out of range or an address no entry covers.
int of_ranges_translate(const void *ranges, unsigned long len, unsigned int cna, unsigned int pna, unsigned int cns,
			u64 *addr);
}
