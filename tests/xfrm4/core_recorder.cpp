// A transform type and mode that record what the real IPsec core hands
// them, and the core's start-up.
#include "xfrm4_test.h"
#include <net/flow.h>
#include <orvane/slab.h>
#include <orvane/idr.h>
#include <orvane/abi/in.h>

namespace x4t {
recorder rec;

namespace {
int record_input(xfrm_state *x, skbuff *skb)
{
	rec.inputs.push_back({x->id.proto, be32_to_cpu(x->id.spi), x->encap ? x->encap->encap_type : 0,
			      (int)(skb->data - skb_network_header(skb))});
	return -EINVAL;
}
int count_output(xfrm_state *, skbuff *)
{
	rec.outputs++;
	return 0;
}
int mode_noop(xfrm_state *, skbuff *) { return 0; }
int record_flags(xfrm_state *, skbuff *skb)
{
	rec.output_flags = IPCB(skb)->flags;
	return 0;
}
} // namespace

const xfrm_transform_type test_type = [] {
	xfrm_transform_type t = {};
	t.description = "test";
	t.input = record_input;
	t.output = count_output;
	return t;
}();
xfrm_encap_mode test_mode = { mode_noop, mode_noop, mode_noop, record_flags, nullptr, nullptr,
			      XFRM_SAMODE_TRANSPORT, 0 };

void xfrm_boot_once()
{
	// The IPsec core and its IPv4 glue come with the route cache's
	// start-up; the flow cache is the device start-up's.
	static bool done = [] {
		EXPECT_EQ(flow_cache_init(), 0);
		return true;
	}();
	(void)done;
}

xfrm_state *add_test_sa(u8 proto, u32 spi, __be32 daddr, u16 encap_type)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.proto = proto;
	x->id.spi = cpu_to_be32(spi);
	x->id.daddr.a4 = daddr;
	x->props.family = AF_INET;
	x->sel.family = AF_INET;
	x->km.state = XFRM_SA_VALID;
	x->type = &test_type;
	x->inner_mode = &test_mode;
	x->outer_mode = &test_mode;
	if (encap_type) {
		x->encap = static_cast<xfrm_encap *>(kzalloc(sizeof(xfrm_encap), GFP_KERNEL));
		x->encap->encap_type = encap_type;
	}
	EXPECT_EQ(xfrm_state_add(x), 0);
	return x;
}

void drop_test_sa(xfrm_state *x)
{
	xfrm_state_delete(x);
	xfrm_state_put(x);
}

} // namespace x4t
