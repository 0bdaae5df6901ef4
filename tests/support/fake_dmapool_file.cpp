// The devices' "pools" file left out: the pools' own programs would carry
// the driver model and sysfs behind it.
#include <orvane/types.h>

struct device;

extern "C" {
int dma_pools_file_create(struct device *) { return 0; }
void dma_pools_file_remove(struct device *) {}
const char *dma_pool_driver_name(struct device *) { return ""; }
}
