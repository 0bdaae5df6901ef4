// include/orvane/of_fdt.h: reading a flattened device-tree blob in place.
// Every reader checks offsets and lengths against the blob's own sizes, so
// a damaged blob is refused with a message and never read out of bounds.
#pragma once
#include <orvane/types.h>
#include <orvane/byteorder.h>

extern "C" {

// The blob header as it lies in memory: big-endian words.
struct fdt_header {
	be32 magic;
	be32 totalsize;
	be32 off_dt_struct;
	be32 off_dt_strings;
	be32 off_mem_rsvmap;
	be32 version;
	be32 last_comp_version;
	be32 boot_cpuid_phys;  // version 2 and later
	be32 size_dt_strings;  // version 3 and later
	be32 size_dt_struct;   // version 17 and later
};

// A node position: the address in the structure block just after the
// node's padded name, where its properties begin. 0 means none.
typedef int (*fdt_walk_fn)(unsigned long node, const char *uname, int depth, void *data);

// Checks the header of a blob of at most max_size bytes (0: trust the
// header's total size). 0, or -EINVAL after a message saying what is wrong.
int fdt_check_header(const void *blob, u32 max_size);
u32 fdt_blob_totalsize(const void *blob);
u32 fdt_blob_version(const void *blob);
u32 fdt_blob_boot_cpuid(const void *blob);
u32 fdt_blob_rsvmap_offset(const void *blob);

// Boot-time readers over the boot blob.
extern const void *fdt_boot_blob;
extern u32 fdt_boot_root_addr_cells, fdt_boot_root_size_cells;
// Checks and remembers the boot blob, of at most max_size bytes (0: as
// its header says); 0 or -EINVAL (then nothing is read).
int fdt_boot_set_blob(const void *blob, u32 max_size);
int fdt_boot_walk_nodes(fdt_walk_fn cb, void *data);
const void *fdt_boot_get_prop(unsigned long node, const char *name, unsigned long *size);
unsigned long fdt_boot_root_node(void);
int fdt_boot_node_is_compatible(unsigned long node, const char *compat);
int fdt_boot_node_match(unsigned long node, const char *const *list);

// Walker callbacks for the early scan.
int fdt_boot_scan_root_cells(unsigned long node, const char *uname, int depth, void *data);
int fdt_boot_scan_memory(unsigned long node, const char *uname, int depth, void *data);
int fdt_boot_scan_chosen(unsigned long node, const char *uname, int depth, void *data);

// Blob-parameter forms.
int fdt_walk_nodes(const void *blob, fdt_walk_fn cb, void *data);
const void *fdt_get_property(const void *blob, unsigned long node, const char *name, unsigned long *size);
int fdt_is_compatible(const void *blob, unsigned long node, const char *compat);
int fdt_match(const void *blob, unsigned long node, const char *const *list);

// What the early scan hands to the architecture.
void dt_add_memory_region(u64 base, u64 size);
void dt_initrd_range_set(unsigned long start, unsigned long end);
// Boot memory for the expanded tree, at a kernel address.
void *dt_boot_alloc(u64 size, u64 align);
}

#define FDT_MAGIC 0xd00dfeedu
#define FDT_BEGIN_NODE 1u
#define FDT_END_NODE 2u
#define FDT_PROP 3u
#define FDT_NOP 4u
#define FDT_END 9u
#define COMMAND_LINE_SIZE 512

static_assert(sizeof(fdt_header) == 40);
static_assert(__builtin_offsetof(fdt_header, version) == 20);
static_assert(__builtin_offsetof(fdt_header, boot_cpuid_phys) == 28);

// Walking with the chain of ancestors, for readers that need a node's
// parent (bus checks, address translation) before the tree is expanded.
#define FDT_MAX_DEPTH 16
extern "C" {
struct fdt_node_path {
	int depth;                           // of the current node
	unsigned long node[FDT_MAX_DEPTH];   // positions from the root down
	const char *uname[FDT_MAX_DEPTH];
};
typedef int (*fdt_path_fn)(const struct fdt_node_path *path, void *data);
// Nodes deeper than FDT_MAX_DEPTH are not visited.
int fdt_boot_walk_paths(fdt_path_fn cb, void *data);
// Whether the node's full name equals path, ignoring ASCII case.
int fdt_path_equals(const struct fdt_node_path *path, const char *full);
// Writes the node's full name; 0, or -ENAMETOOLONG when it does not fit.
int fdt_path_full_name(const struct fdt_node_path *path, char *buf, unsigned long size);
// The first "reg" range of the current node, translated through the
// "ranges" of its ancestors to a root address. 0, or -EINVAL.
int fdt_path_translate_reg(const struct fdt_node_path *path, u64 *addr, u64 *size);
// A property value that is a NUL-terminated string equal to s (exactly).
int fdt_boot_prop_is(unsigned long node, const char *name, const char *s);
}
