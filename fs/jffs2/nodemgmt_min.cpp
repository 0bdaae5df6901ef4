// fs/jffs2/nodemgmt_min.cpp: until nodemgmt.cpp lands, an obsoleted node
// only moves its bytes to dirty and takes the obsolete state; it is not
// marked on flash and its block is not refiled. The change that brings
// nodemgmt.cpp deletes this file.
#include "nodelist.h"

void jffs2_mark_node_obsolete(struct jffs2_super_info *c, struct jffs2_node_ref *raw)
{
	if (!raw || ref_obsolete(raw))
		return;
	spin_lock(&c->erase_completion_lock);
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ref_offset(raw));
	u32 len = jffs2_ref_length(c, jeb, raw);
	if (ref_flags(raw) == REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	jeb->dirty_size += len;
	c->dirty_size += len;
	raw->flash_offset = ref_offset(raw) | REF_OBSOLETE;
	spin_unlock(&c->erase_completion_lock);
}
