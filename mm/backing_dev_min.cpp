// The two backing devices of instances without a device of their own
// (the default one, and the one that never writes back), and set-up of
// records without writeback threads or congestion tracking.
#include <orvane/backing-dev.h>
#include <orvane/export.h>

extern "C" {
struct backing_dev_info default_backing_dev_info = {
	.name = "default",
	.ra_pages = 32,
	.capabilities = 0,
	.state = 0,
};
EXPORT_SYMBOL(default_backing_dev_info);

struct backing_dev_info noop_backing_dev_info = {
	.name = "noop",
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_WRITEBACK,
	.state = 0,
};
EXPORT_SYMBOL(noop_backing_dev_info);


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
