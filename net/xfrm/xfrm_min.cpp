// No IPsec yet: no policy exists, so every check passes and no output
// route is replaced by a bundle; with no key manager a socket cannot be
// given a policy of its own.
#include <net/xfrm.h>
#include <orvane/errno.h>

extern "C" int xfrm4_policy_check(struct sock *, int, struct skbuff *) { return 1; }
extern "C" int xfrm4_route_forward(struct skbuff *) { return 1; }
extern "C" int xfrm_lookup(struct net_namespace *, struct dst **, struct flow_key *, struct sock *, int) { return 0; }
extern "C" int xfrm_user_policy(struct sock *, int, const_io_buf, int) { return -EOPNOTSUPP; }
