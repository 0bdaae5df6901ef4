// Files carry no security privileges beyond their set-id bits: there is
// nothing for a write or an ownership change to remove. The memory checks
// are the plain capability rules.
#include <orvane/security.h>
#include <orvane/cred.h>
#include <orvane/mm.h>
#include <orvane/errno.h>

extern "C" {
unsigned long mmap_min_addr = 4096;

int capability_killpriv_needed(struct dentry *) { return 0; }
int capability_killpriv_apply(struct dentry *) { return 0; }

int capability_vm_enough_memory(struct mm_struct *mm, long pages)
{
	return vm_commit_charge(mm, pages, capable(CAP_SYS_ADMIN));
}

int capability_mmap_addr_check(struct file *, unsigned long, unsigned long, unsigned long, unsigned long addr,
			       unsigned long)
{
	if (addr < mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}
}
