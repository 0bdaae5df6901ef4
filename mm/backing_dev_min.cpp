// Backing devices without writeback threads or congestion tracking: a
// record starts with no state bits set.
#include <orvane/backing-dev.h>
#include <orvane/export.h>

extern "C" {

int bdi_init(struct backing_dev_info *bdi)
{
	bdi->state = 0;
	return 0;
}
EXPORT_SYMBOL(bdi_init);

void bdi_destroy(struct backing_dev_info *bdi)
{
	bdi->state = 0;
}
EXPORT_SYMBOL(bdi_destroy);

}
