// Until request timeouts exist no request is put on a queue's timeout
// list, so its timer finds nothing when it fires.
#include <orvane/blkdev.h>

extern "C" void blk_timeout_timer_fired(unsigned long data) {}
