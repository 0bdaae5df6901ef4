// /proc inodes: each carries the references that tie it to what it shows
// (a registry entry, a process, a sysctl table, a namespace), dropped when
// the inode goes with its last user; and the filling of a super block.
#include <orvane/proc_fs.h>
#include <orvane/proc_ns.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/libfs.h>
#include <orvane/pagemap.h>
#include <orvane/pid.h>
#include <orvane/sysctl.h>
#include <orvane/slab.h>
#include <orvane/time.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include "registry.h"

#define PROC_ROOT_INO 1

extern "C" {

static struct kmem_cache *proc_inode_cachep;

static void proc_inode_init_once(void *obj) { inode_init_once(&((struct proc_inode *)obj)->vfs_inode); }

void proc_inode_cache_init(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD | SLAB_PANIC,
					      proc_inode_init_once);
}

struct inode *proc_inode_alloc(struct superblock *)
{
	auto *ei = (struct proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op = {};
	ei->entry = nullptr;
	ei->sysctl_header = nullptr;
	ei->sysctl_entry = nullptr;
	ei->ns = nullptr;
	ei->ns_ops = nullptr;
	struct inode *inode = &ei->vfs_inode;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_kernel_time();
	return inode;
}

void proc_inode_destroy(struct inode *inode) { kmem_cache_free(proc_inode_cachep, PROC_I(inode)); }

void proc_inode_delete(struct inode *inode)
{
	struct proc_inode *ei = PROC_I(inode);
	truncate_inode_pages(&inode->i_data, 0);
	put_pid(ei->pid);
	if (ei->entry)
		de_put(ei->entry);
	if (ei->sysctl_header)
		sysctl_header_release(ei->sysctl_header);
	if (ei->ns_ops && ei->ns)
		ei->ns_ops->put(ei->ns);
	clear_inode(inode);
}

constinit const struct sb_operations proc_sb_ops = {
	.alloc_inode = proc_inode_alloc,
	.destroy_inode = proc_inode_destroy,
	.drop_inode = generic_delete_inode,
	.delete_inode = proc_inode_delete,
	.statfs = simple_statfs,
};

struct inode *proc_entry_inode_get(struct superblock *sb, unsigned int ino, struct proc_dir_entry *de)
{
	struct inode *inode = iget_locked(sb, ino);
	if (!inode)
		return nullptr;
	if (!(inode->i_state & IST_NEW)) {
		de_put(de);
		return inode;
	}
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_kernel_time();
	PROC_I(inode)->fd = 0;
	PROC_I(inode)->entry = de;
	if (de->mode) {
		inode->i_mode = (u16)de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		inode->i_nlink = de->nlink;
	if (de->inode_ops)
		inode->i_op = de->inode_ops;
	if (de->file_ops) {
		// Regular files go through the guarded operations, so that
		// removal can wait for them.
		if (S_ISREG(de->mode))
			inode->i_fop = &proc_guarded_file_operations;
		else
			inode->i_fop = de->file_ops;
	}
	unlock_new_inode(inode);
	return inode;
}

int proc_read_super(struct superblock *s)
{
	s->s_flags |= MS_NODIRATIME | MS_NOSUID | MS_NOEXEC;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sb_ops;
	s->s_time_gran = 1;

	proc_entry_get(&proc_root);
	struct inode *root_inode = proc_entry_inode_get(s, PROC_ROOT_INO, &proc_root);
	if (!root_inode) {
		// No inode took the reference.
		de_put(&proc_root);
		goto out_no_root;
	}
	root_inode->i_uid = 0;
	root_inode->i_gid = 0;
	s->s_root = d_alloc_root(root_inode);
	if (!s->s_root) {
		// The inode's reference on the root entry goes with it.
		iput(root_inode);
		goto out_no_root;
	}
	return 0;

out_no_root:
	printk("proc_read_super: get root inode failed\n");
	return -ENOMEM;
}

}
