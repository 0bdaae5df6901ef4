// include/net/dst.h: the destination-cache references a socket buffer
// holds (the destination cache, net/core/dst.cpp).
#pragma once

extern "C" {
struct dst;

// A further reference to entry; entry is returned.
struct dst *dst_clone(struct dst *entry);
// Drops one reference; NULL is ignored.
void dst_release(struct dst *entry);
}
