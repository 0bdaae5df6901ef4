// include/orvane/mtd/partitions.h: splitting a master MTD device into
// partition devices, from a board table or a partition parser.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

struct module;

// A partition's writeable flag; a mask with it makes the partition read-only.
#define MTD_WRITEABLE 0x400u

#define MTDPART_OFS_NXTBLK (~1ULL) // at the next erase-block boundary
#define MTDPART_OFS_APPEND (~0ULL) // right after the previous partition
#define MTDPART_SIZ_FULL   0ULL    // up to the end of the master

extern "C" {

struct mtd_device;
struct nand_ecclayout;

struct mtd_partition {
	const char *name;
	u64 size;
	u64 offset;
	u32 mask_flags; // flags taken away from the partition
	struct nand_ecclayout *ecclayout; // not used: partitions take the master's
};

struct mtd_parser {
	int (*parse_fn)(struct mtd_device *master, struct mtd_partition **parts,
			unsigned long origin);
	struct list_head list;
	struct module *owner;
	const char *name;
};

int add_mtd_partitions(struct mtd_device *master, const struct mtd_partition *parts, int count);
// -EBUSY when a held partition had to stay (it is removed by a later call).
int del_mtd_partitions(struct mtd_device *master);
int register_mtd_parser(struct mtd_parser *parser);
int deregister_mtd_parser(struct mtd_parser *parser);
int parse_mtd_partitions(struct mtd_device *master, const char *const *types,
			 struct mtd_partition **parts, unsigned long origin);

}
