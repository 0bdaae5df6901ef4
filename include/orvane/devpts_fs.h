// include/orvane/devpts_fs.h: the pseudo-terminal file system. One
// instance, mounted internally at start-up and shown by every user mount
// of "devpts", holds a character-device node per pty slave, named by its
// index. The pty master driver allocates the index, has the node made and
// removed, and finds the terminal behind a slave's inode.
#pragma once
#include <orvane/types.h>
#include <orvane/idr.h>

#define DEVPTS_SUPER_MAGIC 0x1cd1u
// Permission bits of new slave nodes unless "mode=" says otherwise.
#define DEVPTS_DEFAULT_MODE 0600

extern "C" {
struct inode;
struct tty;

struct devpts_mount_options {
	u8 setuid;
	u8 setgid;
	uid_t uid;
	gid_t gid;
	u16 mode;
	u16 ptmxmode; // always 0: no master node of its own
};

// The super block's private data.
struct devpts_instance {
	struct ida allocated_ptys;
	struct devpts_mount_options mount_opts;
};

// The lowest free index, -EIO when it is not below pty_count_limit, or
// -ENOMEM.
int devpts_index_alloc(struct inode *ptmx_inode);
void devpts_index_release(struct inode *ptmx_inode, int idx);
// Makes /dev/pts/<index> for the slave terminal tty, linked to it both
// ways (the inode's private pointer, the terminal's driver data): 0 or
// -ENOMEM.
int devpts_pty_node_create(struct inode *ptmx_inode, struct tty *tty);
void devpts_pty_node_remove(struct tty *tty);
// The terminal behind a slave node, or null for any other inode.
struct tty *devpts_inode_to_tty(struct inode *inode);
// Start-up: registers "devpts" and mounts the instance.
int devpts_boot_init(void);
}
