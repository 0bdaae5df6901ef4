// File locks and leases are not kept yet: no file holds a flock lock or a
// lease, no inode a lease to break or a POSIX lock to conflict with.
#include <orvane/filelock.h>
#include <orvane/fs.h>
#include <orvane/export.h>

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

}
