// Until disks carry an entropy state: completions add nothing to the pool.
#include <orvane/random.h>

extern "C" void disk_entropy_event(struct gendisk *) {}
