// include/orvane/buffer_head.h: metadata buffers associated with an
// inode (on its mapping's private_list).
#pragma once
#include <orvane/types.h>

extern "C" {
struct inode;

int inode_has_buffers(struct inode *inode);
// Detaches the associated buffers without writing them.
void invalidate_inode_buffers(struct inode *inode);
// Detaches the associated buffers if none is dirty; 1 when it did.
int remove_inode_buffers(struct inode *inode);
}
