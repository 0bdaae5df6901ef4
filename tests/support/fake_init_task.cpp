// Host stand-in for the boot-time hash tables of the process code.
#include <orvane/sched.h>
#include <orvane/bootmem.h>
#include <cstdlib>

extern "C" {
// Boot-time hash tables come from malloc here: one bucket per 2^scale
// bytes of a 64 MB memory, capped by the limit.
void *boot_hash_table_alloc(const char *, unsigned long bucketsize, unsigned long numentries,
						  int scale, int, unsigned int *hash_shift, unsigned int *hash_mask,
						  unsigned long limit)
{
	if (!numentries)
		numentries = (64ul << 20) >> scale;
	if (limit && numentries > limit)
		numentries = limit;
	// Rounded up to a power of two, as the board's allocator does.
	unsigned int shift = 0;
	while ((1ul << shift) < numentries)
		shift++;
	if (hash_shift)
		*hash_shift = shift;
	if (hash_mask)
		*hash_mask = (1u << shift) - 1;
	return std::calloc(1ul << shift, bucketsize);
}
}
