// No packet filter yet: no hook can be registered, so every hook point is
// empty and callers continue on their own.
#include <orvane/netfilter.h>

extern "C" bool nf_hooks_empty(u8, unsigned int) { return true; }

extern "C" int nf_hook_slow(u8, unsigned int, struct skbuff *, struct net_device *, struct net_device *, nf_okfn_t,
			    int)
{
	return 1;
}
