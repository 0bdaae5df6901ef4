// nfsservctl: the kernel serves no NFS itself; each request goes to a
// control file of the "nfsd" filesystem (a module, when one is loaded) and
// its answer comes back. Without that filesystem the internal mount fails.
#include <orvane/nfsctl.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

struct nfsctl_command {
	const char *file;
	size_t request_bytes, answer_bytes;
};

static const struct nfsctl_command nfsctl_commands[] = {
	{".svc", 8, 0},
	{".add", 1136, 0},
	{".del", 1136, 0},
	{".export", 2072, 0},
	{".unexport", 2072, 0},
	{nullptr, 0, 0},
	{nullptr, 0, 0},
	{".getfd", 1048, 32},
	{".getfs", 1048, 132},
};

// The control file, opened with the caller's credentials.
static struct file *control_open(const struct nfsctl_command *c)
{
	struct vfsmount *mnt = do_kern_mount("nfsd", 0, "nfsd", nullptr);
	if (IS_ERR(mnt))
		return (struct file *)mnt;
	struct lookup_data ld;
	int err = vfs_path_lookup(mnt->mnt_root, mnt, c->file, 0, &ld);
	mntput(mnt);
	if (err)
		return (struct file *)ERR_PTR(err);
	int access = c->answer_bytes ? ACCESS_READ | ACCESS_WRITE : ACCESS_WRITE;
	err = inode_permission(ld.position.dentry->d_inode, access);
	if (err) {
		path_put(&ld.position);
		return (struct file *)ERR_PTR(err);
	}
	return dentry_open(ld.position.dentry, ld.position.mnt, c->answer_bytes ? O_RDWR : O_WRONLY, current->cred);
}

long sys_nfsservctl(int cmd, const void __user *arg, void __user *res)
{
	u32 version;
	if (get_user(version, (const u32 __user *)arg))
		return -EFAULT;
	// The record is big-endian on every build, as the user's program laid it.
	if (be32_to_cpu(version) != NFSCTL_VERSION)
		return -EINVAL;
	if ((unsigned int)cmd >= ARRAY_SIZE(nfsctl_commands) || !nfsctl_commands[cmd].file)
		return -EINVAL;
	const struct nfsctl_command *c = &nfsctl_commands[cmd];
	struct file *f = control_open(c);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long r = -EINVAL;
	if (f->f_op && f->f_op->write)
		r = f->f_op->write(f, const_io_buf::user((const char __user *)arg + sizeof(u32)), c->request_bytes,
				   &f->f_pos);
	if (r >= 0 && c->answer_bytes)
		r = f->f_op->read ? f->f_op->read(f, io_buf::user(res), c->answer_bytes, &f->f_pos) : -EINVAL;
	fput(f);
	return r < 0 ? r : 0;
}
}
