// Waking every device's flusher: reclaim and laptop mode ask for it.
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/vmstat.h>
#include <orvane/mmzone.h>
#include <orvane/spinlock.h>
#include <orvane/list.h>

extern "C" {

// Queues writeback on each listed device whose dirty lists are not empty, giving each the full
// page count, not a share; zero stands for the dirty and unstable pages counted now.
void flushers_wake_all(long pages)
{
	if (!pages)
		pages = global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS);
	struct backing_dev_info *bdi;
	spin_lock_bh(&bdi_list_lock);
	list_for_each_entry(bdi, &bdi_device_list, bdi_list) {
		if (!bdi_dirty_lists_nonempty(&bdi->wb))
			continue;
		bdi_alloc_queue_work(bdi, pages, false, false);
	}
	spin_unlock_bh(&bdi_list_lock);
}

}
