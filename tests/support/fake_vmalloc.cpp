// Host stand-in for vmalloc space, for programs without the memory
// allocators: every allocation is an aligned malloc, so AddressSanitizer
// sees overruns and leaks; nothing lies in vmalloc space.
#include <cstdlib>
#include <cstring>
#include <orvane/types.h>
#include <orvane/vmalloc.h>

extern "C" {
void vmalloc_boot_init(void) {}
void vmalloc_sync_all(void) {}

void *vmalloc(unsigned long size)
{
	if (!size)
		return nullptr;
	return std::aligned_alloc(4096, (size + 4095) & ~4095ul);
}
void *vmalloc_user(unsigned long size)
{
	void *p = vmalloc(size);
	if (p)
		std::memset(p, 0, size);
	return p;
}
void *vmalloc_32(unsigned long size) { return vmalloc(size); }
void *vmalloc_executable(unsigned long size) { return vmalloc(size); }
void vfree(const void *addr) { std::free(const_cast<void *>(addr)); }

bool addr_in_vmalloc_space(unsigned long) { return false; }
long vmalloc_space_write(char *, char *, unsigned long) { return 0; }
}
