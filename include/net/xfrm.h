// include/net/xfrm.h: the IPsec security path a socket buffer holds.
#pragma once

extern "C" {
struct sec_path;

struct sec_path *secpath_get(struct sec_path *sp);
// Drops one reference; the last one destroys the path.
void secpath_put(struct sec_path *sp);
}
