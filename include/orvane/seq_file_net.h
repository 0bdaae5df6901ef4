// include/orvane/seq_file_net.h: sequential files of /proc/net that
// remember the network namespace they were opened in (fs/proc/proc_net.cpp).
#pragma once
#include <orvane/seq_file.h>

extern "C" {
struct net_namespace;
struct inode;
struct file;

// The head of a /proc/net file's private area.
struct seq_net_private {
	struct net_namespace *net;
};

// 0, -ENOMEM, or -ENXIO when the namespace is going away; size is at
// least sizeof(struct seq_net_private).
int seq_open_net(struct inode *inode, struct file *file, const struct seq_iter_ops *ops, int size);
int single_open_net(struct inode *inode, struct file *file, int (*show)(struct seq_file *m, void *v));
// Drop the namespace reference the open took.
int seq_release_net(struct inode *inode, struct file *file);
int single_release_net(struct inode *inode, struct file *file);
}

// The token a sequence start gives for a header line.
#define SEQ_START_TOKEN ((void *)1)

static inline struct net_namespace *seq_file_net(struct seq_file *seq)
{
	return ((struct seq_net_private *)seq->private_data)->net;
}
