// The zone walk the buffer code's retry makes when buffers cannot be had:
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
