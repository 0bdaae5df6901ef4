// The reclaimable-page counts: the file lists, and the anonymous ones
// while swap has room. The dirty limits start from these too, so they live
// apart from the scanner.
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/vmstat.h>

extern "C" {
unsigned long zone_reclaimable_count(struct zone *zone)
{
	unsigned long n = (unsigned long)(zone_page_state(zone, NR_ACTIVE_FILE) + zone_page_state(zone, NR_INACTIVE_FILE));
	if (nr_swap_pages > 0)
		n += (unsigned long)(zone_page_state(zone, NR_ACTIVE_ANON) + zone_page_state(zone, NR_INACTIVE_ANON));
	return n;
}

unsigned long reclaimable_pages_global(void)
{
	unsigned long n = (unsigned long)(global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE));
	if (nr_swap_pages > 0)
		n += (unsigned long)(global_page_state(NR_ACTIVE_ANON) + global_page_state(NR_INACTIVE_ANON));
	return n;
}

}
