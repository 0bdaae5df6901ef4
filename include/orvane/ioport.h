// include/orvane/ioport.h: resource records, the ranges of the memory and
// port address spaces that drivers claim.
#pragma once
#include <orvane/types.h>

extern "C" {
struct resource {
	u64 start;
	u64 end; // inclusive
	const char *name;
	u32 flags;
	struct resource *parent, *sibling, *child;
};
}

// The low four bits copy a BAR's or a bridge window register's own bits;
// for an expansion ROM they say where its image lives (the ROM_ bits).
#define IORESOURCE_BITS 0x000000ffu
#define IORESOURCE_ROM_ENABLE 0x00000001u
#define IORESOURCE_ROM_SHADOW 0x00000002u
#define IORESOURCE_ROM_COPY 0x00000004u
#define IORESOURCE_ROM_BIOS_COPY 0x00000008u
#define IORESOURCE_FIXED 0x00000010u // must not be moved
#define IORESOURCE_TYPE_BITS 0x00000f00u
#define IORESOURCE_IO 0x00000100u
#define IORESOURCE_MEM 0x00000200u
#define IORESOURCE_IRQ 0x00000400u
#define IORESOURCE_PREFETCH 0x00001000u
#define IORESOURCE_READONLY 0x00002000u
#define IORESOURCE_CACHEABLE 0x00004000u
#define IORESOURCE_UNSET 0x20000000u

#define IORESOURCE_SIZEALIGN 0x00020000u
#define IORESOURCE_STARTALIGN 0x00040000u
#define IORESOURCE_MEM_64 0x00100000u
#define IORESOURCE_EXCLUSIVE 0x08000000u
#define IORESOURCE_BUSY 0x80000000u

extern "C" {
struct rwlock;

// The two roots: memory space and port space.
extern struct resource iomem_resource;
extern struct resource ioport_resource;
// Every change takes it for writing; the walkers for reading.
extern struct rwlock resource_tree_lock;
// Non-zero: busy exclusive ranges are refused to /dev/mem ("iomem=").
extern int iomem_strict_mode;

typedef void (*resource_alignf)(void *data, struct resource *res, u64 size, u64 align);

// 0, or -EBUSY when the range is empty, leaves root or overlaps a child.
int request_resource(struct resource *root, struct resource *nw);
// -EINVAL when old is not among its parent's children.
int release_resource(struct resource *old);
int allocate_resource(struct resource *root, struct resource *nw, u64 size, u64 min, u64 max, u64 align,
		      resource_alignf alignf, void *alignf_data);
// Inserts nw, adopting the resources it covers; 0 or -EBUSY.
int resource_insert_locked(struct resource *parent, struct resource *nw);
// Inserts nw, widening it over partial overlaps.
void resource_insert_expand(struct resource *root, struct resource *nw);
int adjust_resource(struct resource *res, u64 start, u64 size);
u64 resource_align_value(const struct resource *res);

// A busy region [start, start + n - 1]; NULL on no memory or a conflict.
struct resource *__request_region(struct resource *parent, u64 start, u64 n, const char *name, u32 flags);
void __release_region(struct resource *parent, u64 start, u64 n);
int __check_region(struct resource *parent, u64 start, u64 n);

int iomem_range_exclusive(u64 addr);
int iomem_mapping_conflict_check(u64 addr, u64 size);
// Claims [start, end] busy below root around what is there already.
void resource_reserve_split(struct resource *root, u64 start, u64 end, const char *name);
int resource_proc_init(void);
// The /proc/iomem and /proc/ioports walk; the file's private data is the root.
struct seq_iter_ops;
extern const struct seq_iter_ops resource_seq_ops;
}

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))
