// No IPsec yet: no policy exists, so every check passes and no output
// route is replaced by a bundle.
#include <net/xfrm.h>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/flow.h>
#include <net/ip.h>
#include <orvane/bug.h>

extern "C" int __xfrm_policy_check(struct sock *, int, struct skbuff *, unsigned short) { return 1; }
extern "C" int __xfrm_route_forward(struct skbuff *, unsigned short) { return 1; }
extern "C" int xfrm_lookup(struct net_namespace *, struct dst **, struct flow_key *, struct sock *, int) { return 0; }
// No packet carries a security path yet.
extern "C" void __secpath_destroy(struct sec_path *) { BUG(); }
