// Host stand-in for what the early tree scan hands to the architecture
// (memory regions, the initrd range, boot memory), for programs that
// expand test trees without the e500 start-up code behind them.
#include <cstdlib>
#include <orvane/types.h>
#include <orvane/of_fdt.h>

extern "C" {
void dt_add_memory_region(u64, u64) {}
void dt_initrd_range_set(unsigned long, unsigned long) {}
void *dt_boot_alloc(u64 size, u64 align) { return aligned_alloc(align, (size + align - 1) / align * align); }
}
