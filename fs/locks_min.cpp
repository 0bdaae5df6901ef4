// File locks and leases are not kept yet: no file holds a flock lock or a
// lease, no inode a lease to break or a POSIX lock to conflict with. The
// fcntl lock commands check their records; a test finds no conflict and a
// request to take a lock or a lease gets -ENOLCK.
#include <orvane/filelock.h>
#include <orvane/fs.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// A test finds no conflicting lock; a request is checked and refused.
template <typename Rec> static long lock_test_none(Rec __user *l)
{
	Rec k;
	if (copy_from_user(&k, l, sizeof(k)))
		return -EFAULT;
	if (k.l_type != F_RDLCK && k.l_type != F_WRLCK)
		return -EINVAL;
	k.l_type = F_UNLCK;
	return copy_to_user(l, &k, sizeof(k)) ? -EFAULT : 0;
}

template <typename Rec> static long lock_request_check(struct file *file, Rec __user *l)
{
	Rec k;
	if (copy_from_user(&k, l, sizeof(k)))
		return -EFAULT;
	if (k.l_type < F_RDLCK || k.l_type > F_UNLCK || k.l_whence < 0 || k.l_whence > 2)
		return -EINVAL;
	if ((k.l_type == F_RDLCK && !(file->f_mode & FM_READ)) || (k.l_type == F_WRLCK && !(file->f_mode & FM_WRITE)))
		return -EBADF;
	return k.l_type == F_UNLCK ? 0 : -ENOLCK;
}

extern "C" {

void flock_release_on_final_close(struct file *) {}
void locks_remove_posix(struct file *, void *) {}

int __break_lease(struct inode *, u32)
{
	return 0;
}
EXPORT_SYMBOL(__break_lease);

int mandatory_lock_conflict_check(struct inode *)
{
	return 0;
}

int locks_mandatory_area(int, struct inode *, struct file *, loff_t, size_t)
{
	return 0;
}

long fcntl_getlk_cmd(struct file *, struct flock __user *l)
{
	return lock_test_none(l);
}

long fcntl_getlk64_cmd(struct file *, struct flock64 __user *l)
{
	return lock_test_none(l);
}

long fcntl_setlk_cmd(unsigned int, struct file *file, unsigned int, struct flock __user *l)
{
	return lock_request_check(file, l);
}

long fcntl_setlk64_cmd(unsigned int, struct file *file, unsigned int, struct flock64 __user *l)
{
	return lock_request_check(file, l);
}

long lease_set_cmd(unsigned int, struct file *, long type)
{
	if (type < F_RDLCK || type > F_UNLCK)
		return -EINVAL;
	return type == F_UNLCK ? 0 : -ENOLCK;
}

long lease_query(struct file *)
{
	return F_UNLCK;
}

}
