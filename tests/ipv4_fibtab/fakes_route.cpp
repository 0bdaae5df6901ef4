// The route cache's flush, recorded.
#include "fakes.h"
#include <net/route.h>

extern "C" void route_cache_flush(struct net_namespace *net, int delay) { fake_flushes.push_back({net, delay}); }
