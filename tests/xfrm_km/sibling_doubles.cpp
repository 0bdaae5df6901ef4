// Stand-ins for the sibling IPsec files these tests reach.
#include "kheaders_prep.h"
#include <net/xfrm.h>
#include <orvane/errno.h>

// Association database delete: the SA is marked dead, once.
extern "C" int __xfrm_state_delete(struct xfrm_state *x)
{
	if (x->km.state == XFRM_SA_DEAD)
		return -ESRCH;
	x->km.state = XFRM_SA_DEAD;
	return 0;
}
