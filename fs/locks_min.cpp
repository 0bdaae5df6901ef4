// Leases are not kept yet: no inode has a lease to break, a request to take
// one is checked and refused with -ENOLCK, and a query finds none.
#include <orvane/filelock.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

int __break_lease(struct inode *, u32)
{
	return 0;
}
EXPORT_SYMBOL(__break_lease);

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
