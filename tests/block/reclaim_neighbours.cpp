// Memory-management answers the block tests' page fake does not give: the
// zone walk of the buffer code's retry when buffers cannot be had,
// the block tests' page fake has no zones, so the walk finds none.
#include "kheaders_prep.h"
#include <orvane/mmzone.h>
#include <orvane/gfp.h>

extern "C" unsigned gfp_zone(gfp_t) { return 0; }
extern "C" struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}
// The VFS's cache sizing at boot asks for the free pages: plenty.
extern "C" unsigned long nr_free_pages(void) { return 16384; }
// The swap read-ahead window at boot is sized by the memory: 64 MB.
extern "C" unsigned long totalram_pages = 16384;
// The buffer-head limit at boot is taken from the pages buffers may use.
extern "C" unsigned long nr_free_buffer_pages(void) { return 16384; }
