// No IPsec yet: no policy exists, so every check passes and no output
// route is replaced by a bundle.
#include <net/xfrm.h>

extern "C" int xfrm4_policy_check(struct sock *, int, struct skbuff *) { return 1; }
extern "C" int xfrm4_route_forward(struct skbuff *) { return 1; }
extern "C" int xfrm_lookup(struct net_namespace *, struct dst **, struct flow_key *, struct sock *, int) { return 0; }
