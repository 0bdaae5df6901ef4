// A debugger's access to physical-frame mappings of another process is not
// built yet: nothing is transferred.
#include <orvane/memory.h>
#include <orvane/errno.h>

extern "C" int vma_phys_access(struct vm_area_struct *, unsigned long, void *, int, int) { return -EINVAL; }
