// fs/jffs2/space.h: small helpers the space, erase and write-buffer files
// share (nodemgmt.cpp, erase.cpp, wbuf.cpp).
#pragma once
#include "nodelist.h"

// Asks the periodic super-block write to run the collector trigger, the
// pending erases and the write-buffer flush.
static inline void jffs2_request_maintenance(struct jffs2_super_info *c)
{
	if (c->os_priv)
		c->os_priv->s_dirt = 1;
}

// The inode cache a node belongs to: the end of its chain.
static inline struct jffs2_inode_cache *jffs2_ref_ic(struct jffs2_node_ref *raw)
{
	while (raw->next_in_ino)
		raw = raw->next_in_ino;
	return (struct jffs2_inode_cache *)raw;
}
