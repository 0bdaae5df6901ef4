// fs/jffs2/jffs2_fs.h: the node format on flash. Every multi-byte field is
// in the byte order of the processor that wrote it (big-endian on the
// board); nodes start 4-byte aligned and never cross an erase block.
#pragma once
#include <orvane/types.h>
#include <orvane/kernel.h>

#define JFFS2_MAGIC_BITMASK 0x1985
#define JFFS2_OLD_MAGIC_BITMASK 0x1984
#define JFFS2_EMPTY_BITMASK 0xffff
#define JFFS2_DIRTY_BITMASK 0x0000
// The magic as a filesystem of the other byte order stores it.
#define JFFS2_KSAMTIB_CIGAM_2SFFJ 0x8519

// Compatibility class of a node type (bits 15-14), the accurate bit, and
// the known types.
#define JFFS2_COMPAT_MASK 0xc000
#define JFFS2_FEATURE_INCOMPAT 0xc000
#define JFFS2_FEATURE_ROCOMPAT 0x8000
#define JFFS2_FEATURE_RWCOMPAT_COPY 0x4000
#define JFFS2_FEATURE_RWCOMPAT_DELETE 0x0000
#define JFFS2_NODE_ACCURATE 0x2000

#define JFFS2_NODETYPE_DIRENT (JFFS2_FEATURE_INCOMPAT | JFFS2_NODE_ACCURATE | 1)
#define JFFS2_NODETYPE_INODE (JFFS2_FEATURE_INCOMPAT | JFFS2_NODE_ACCURATE | 2)
#define JFFS2_NODETYPE_CLEANMARKER (JFFS2_FEATURE_RWCOMPAT_DELETE | JFFS2_NODE_ACCURATE | 3)
#define JFFS2_NODETYPE_PADDING (JFFS2_FEATURE_RWCOMPAT_DELETE | JFFS2_NODE_ACCURATE | 4)

// Compression types of an inode node's data.
#define JFFS2_COMPR_NONE 0x00
#define JFFS2_COMPR_ZERO 0x01
#define JFFS2_COMPR_RTIME 0x02
#define JFFS2_COMPR_ZLIB 0x06

#define JFFS2_MAX_NAME_LEN 254
#define JFFS2_ROOT_INO 1

// Bytes a node occupies on flash.
static inline constexpr u32 PAD(u32 n) { return (n + 3) & ~3u; }

struct jffs2_unknown_node {
	u16 magic;
	u16 nodetype;
	u32 totlen; // header and payload, not rounded
	u32 hdr_crc; // over bytes 0..7 with JFFS2_NODE_ACCURATE set
};
static_assert(sizeof(jffs2_unknown_node) == 12);

struct jffs2_raw_dirent {
	u16 magic;
	u16 nodetype;
	u32 totlen;
	u32 hdr_crc;
	u32 pino;
	u32 version;
	u32 ino; // 0: the name is removed
	u32 mctime;
	u8 nsize;
	u8 type;
	u8 unused[2];
	u32 node_crc; // over bytes 0..31
	u32 name_crc;
	u8 name[];
};
static_assert(sizeof(jffs2_raw_dirent) == 40);
static_assert(offsetof(jffs2_raw_dirent, nsize) == 28);
static_assert(offsetof(jffs2_raw_dirent, node_crc) == 32);

struct jffs2_raw_inode {
	u16 magic;
	u16 nodetype;
	u32 totlen;
	u32 hdr_crc;
	u32 ino;
	u32 version;
	u32 mode;
	u16 uid;
	u16 gid;
	u32 isize;
	u32 atime;
	u32 mtime;
	u32 ctime;
	u32 offset;
	u32 csize; // bytes stored
	u32 dsize; // file bytes covered
	u8 compr;
	u8 usercompr;
	u16 flags;
	u32 data_crc;
	u32 node_crc; // over bytes 0..59
	u8 data[];
};
static_assert(sizeof(jffs2_raw_inode) == 68);
static_assert(offsetof(jffs2_raw_inode, offset) == 44);
static_assert(offsetof(jffs2_raw_inode, compr) == 56);
static_assert(offsetof(jffs2_raw_inode, data_crc) == 60);

union jffs2_node_union {
	struct jffs2_raw_inode i;
	struct jffs2_raw_dirent d;
	struct jffs2_unknown_node u;
};
