// Security paths do not exist before their layer, so no packet carries
// one: a reference to take or drop is a fault.
#include <net/xfrm.h>
#include <orvane/bug.h>

extern "C" {
struct sec_path *secpath_get(struct sec_path *) { BUG(); }
void secpath_put(struct sec_path *) { BUG(); }
}
