// Until bouncing exists every device is taken to reach all of memory: the
// bio is queued as it is and no ISA pool is made.
#include <orvane/blkdev.h>

extern "C" void blk_queue_bounce(struct blkdev_queue *q, struct bio **bio_orig) {}
extern "C" int bounce_isa_pool_init(void) { return 0; }
