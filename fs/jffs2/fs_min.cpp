// fs/jffs2/fs_min.cpp: until fs.cpp lands, no inode can be in core for
// the collector or the write buffer's recovery to find, so looking one up
// fails. The change that brings fs.cpp deletes this file.
#include <orvane/err.h>
#include <orvane/errno.h>
#include "nodelist.h"

struct jffs2_i *jffs2_gc_get_inode(struct jffs2_super_info *, u32, int)
{
	return (struct jffs2_i *)ERR_PTR(-ENOENT);
}

void jffs2_gc_put_inode(struct jffs2_super_info *, struct jffs2_i *) {}
