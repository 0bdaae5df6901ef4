// net/xfrm/xfrm_io.h: what the generic input and output paths share.
#pragma once
#include <net/xfrm.h>

extern "C" {
// The inner mode of an SA for a packet whose inner protocol is ipproto:
// an SA without a selector family carries either inner family.
struct xfrm_encap_mode *xfrm_inner_mode_for(struct xfrm_state *x, int ipproto);
}
