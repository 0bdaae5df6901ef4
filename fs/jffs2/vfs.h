// fs/jffs2/vfs.h: what the VFS side of jffs2 (dir, file, fs, super, gc,
// background) shares privately: node CRCs and header fills, device numbers
// as node data, the in-memory inode's reset and the inode-cache wait.
#pragma once
#include "nodelist.h"
#include <orvane/crc32.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/cacheflush.h>
#include <orvane/sched_signal.h>
#include <orvane/dirent.h>

#define JFFS2_SUPER_MAGIC 0x72b6
// A data node's header plus the least data (128 bytes) worth a node of its own.
#define JFFS2_MIN_NODE_SPACE (sizeof(struct jffs2_raw_inode) + 128)

// Node CRCs start from 0 and are not inverted.
static inline u32 jffs2_node_crc(const void *p, size_t len) { return crc32_le(0, (const unsigned char *)p, len); }

// Magic, type, length and header CRC of an inode node header.
static inline void jffs2_inode_header_fill(struct jffs2_raw_inode *ri, u32 totlen)
{
	ri->magic = JFFS2_MAGIC_BITMASK;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = totlen;
	ri->hdr_crc = jffs2_node_crc(ri, sizeof(struct jffs2_unknown_node) - 4);
}

static inline void jffs2_dirent_header_fill(struct jffs2_raw_dirent *rd, u32 totlen)
{
	rd->magic = JFFS2_MAGIC_BITMASK;
	rd->nodetype = JFFS2_NODETYPE_DIRENT;
	rd->totlen = totlen;
	rd->hdr_crc = jffs2_node_crc(rd, sizeof(struct jffs2_unknown_node) - 4);
}

// A device number as a node stores it: the short form when both halves
// fit a byte, so older images read the same.
union jffs2_device_node {
	u16 old_id;
	u32 new_id;
};

static inline int jffs2_encode_dev(union jffs2_device_node *jdev, u32 rdev)
{
	u32 major = MAJOR(rdev), minor = MINOR(rdev);
	if (major < 256 && minor < 256) {
		jdev->old_id = (u16)(major << 8 | minor);
		return sizeof(jdev->old_id);
	}
	jdev->new_id = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
	return sizeof(jdev->new_id);
}

static inline u32 jffs2_decode_dev(const union jffs2_device_node *jdev, int len)
{
	if (len == (int)sizeof(jdev->old_id))
		return MKDEV(jdev->old_id >> 8, jdev->old_id & 0xff);
	u32 v = jdev->new_id;
	return MKDEV((v & 0xfff00) >> 8, (v & 0xff) | ((v >> 12) & 0xfff00));
}

// The jffs2 state of a VFS inode that is about to be filled.
static inline void jffs2_i_reset(struct jffs2_i *f)
{
	f->highest_version = 0;
	f->fragtree = RB_ROOT;
	f->metadata = nullptr;
	f->dents = nullptr;
	f->target = nullptr;
	f->inocache = nullptr;
	f->flags = 0;
	f->usercompr = 0;
}

static inline struct timespec jffs2_itime(u32 sec)
{
	struct timespec t = {(s32)sec, 0};
	return t;
}

// Sleeps until an inode cache changes state; entered with inocache_lock
// held, returns with it released.
static inline void jffs2_inocache_wait_unlock(struct jffs2_super_info *c) RELEASE(c->inocache_lock)
{
	DEFINE_WAIT(w);
	prepare_to_wait(&c->inocache_wq, &w, TASK_UNINTERRUPTIBLE);
	spin_unlock(&c->inocache_lock);
	schedule();
	finish_wait(&c->inocache_wq, &w);
}
