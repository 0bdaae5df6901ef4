// Neither security paths nor tracked connections exist before their
// layers, so no packet carries one: a reference to take or drop is a fault.
#include <net/xfrm.h>
#include <orvane/netfilter.h>
#include <orvane/bug.h>

extern "C" {
struct sec_path *secpath_get(struct sec_path *) { BUG(); }
void secpath_put(struct sec_path *) { BUG(); }
void nf_conntrack_get(struct nf_conntrack *) { BUG(); }
void nf_conntrack_put(struct nf_conntrack *) { BUG(); }
}
