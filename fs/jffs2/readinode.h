// fs/jffs2/readinode.h: the temporary record of one data node while an
// inode is rebuilt (its object cache is made with the others).
#pragma once
#include "nodelist.h"

extern "C" {

struct jffs2_tmp_dnode {
	struct rbtree_node rb;
	struct jffs2_full_dnode *fn;
	u32 version;
	u32 data_crc;
	u32 partial_crc; // CRC of the data bytes read with the header
	u16 csize;
	u16 overlapped; // an earlier record in the tree reaches into this one
};

}
