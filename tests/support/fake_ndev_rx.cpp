// The receive road's shared records for programs without it: the
// processor's counters and the handler lists, which the statistics files
// read. Temporary: goes when the receive road is linked.
#include "fake_ndev.h"

extern "C" {
struct softnet_data softnet_data;
struct list_head ptype_all = LIST_HEAD_INIT(ptype_all);
struct list_head ptype_base[16];
DEFINE_SPINLOCK(ptype_lock);
}
