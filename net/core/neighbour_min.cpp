// No neighbour entry exists before the neighbour tables, so no route
// holds one whose last reference could go.
#include <net/neighbour.h>
#include <orvane/bug.h>

extern "C" void neigh_destroy(struct neighbour *) { BUG(); }
