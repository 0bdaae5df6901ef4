// Host stand-in for the socket-buffer calls of the library: a flat area
// with a tail and an end, filled with stale bytes.
#pragma once
#include <orvane/skbuff.h>

skbuff *fake_skb_alloc(unsigned size);
void fake_skb_free(skbuff *skb);
