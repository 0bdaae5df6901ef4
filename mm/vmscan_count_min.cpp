// The reclaimable-page counts the dirty thresholds start from, until
// reclaim provides them: the file lists, and the anonymous ones while swap
// has room.
#include <orvane/swap.h>
#include <orvane/mmzone.h>

extern "C" {
unsigned long zone_reclaimable_count(struct zone *zone)
{
	long n = zone_page_state(zone, NR_ACTIVE_FILE) + zone_page_state(zone, NR_INACTIVE_FILE);
	if (swap_pages_free > 0)
		n += zone_page_state(zone, NR_ACTIVE_ANON) + zone_page_state(zone, NR_INACTIVE_ANON);
	return n > 0 ? (unsigned long)n : 0;
}

unsigned long reclaimable_pages_global(void)
{
	long n = global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
	if (swap_pages_free > 0)
		n += global_page_state(NR_ACTIVE_ANON) + global_page_state(NR_INACTIVE_ANON);
	return n > 0 ? (unsigned long)n : 0;
}
}
