// tables.h: small connection lookup tables for a test protocol, laid out
// as the start-up sizes them, and their release.
#pragma once
#include "kheaders_prep.h"
#include <net/inet_hashtables.h>

namespace hasht {

// Sixteen established and bind buckets, four established-bucket locks,
// and a bind-bucket cache of the given name.
void tables_alloc(struct inet_hashinfo *h, const char *cache_name);
void tables_free(struct inet_hashinfo *h);

} // namespace hasht
