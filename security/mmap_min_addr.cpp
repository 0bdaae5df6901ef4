// The lowest address a mapping may have without CAP_SYS_RAWIO, as the
// sysctl sets it, and the copy the memory manager checks.
#include <orvane/capability.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

unsigned long mmap_min_addr = 4096;
unsigned long mmap_min_addr_effective = 4096;

// Lowering the bound is a privilege; the memory manager checks the copy.
int mmap_min_addr_sysctl_handler(struct sysctl_table *t, int write, io_buf buf, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int r = proc_doulongvec_minmax(t, write, buf, lenp, ppos);
	mmap_min_addr_effective = mmap_min_addr;
	return r;
}

int mmap_min_addr_boot_init(void)
{
	mmap_min_addr_effective = mmap_min_addr;
	return 0;
}
early_initcall(mmap_min_addr_boot_init);

}
