// orvane:host-build
// The two mmap calls: byte and page offsets onto the mapping service. A
// file of their own, so the other adapters pull in no memory manager.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/mman.h>
#include <orvane/export.h>
#include <asm/syscall.h>

extern "C" unsigned long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
				  unsigned long fd, u32 offset)
{
	if (prot > 15 || (offset & 4095u))
		return (unsigned long)-EINVAL;
	return (unsigned long)mmap_syscall_common(addr, len, prot, flags, fd, offset >> 12);
}
EXPORT_SYMBOL(sys_mmap);

extern "C" unsigned long sys_mmap2(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
				       unsigned long fd, unsigned long pgoff)
{
	if (prot > 15)
		return (unsigned long)-EINVAL;
	return (unsigned long)mmap_syscall_common(addr, len, prot, flags, fd, pgoff);
}
