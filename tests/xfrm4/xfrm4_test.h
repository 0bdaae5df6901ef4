// xfrm4_test.h: what the IPv4 IPsec glue's tests share over the IPv4
// packet path's fixture (the whole IPv4 stack) and the real IPsec core: a
// recording transform.
#pragma once
#include "../ipv4_ip/ip_fixture.h"
#include <net/xfrm.h>
#include "../../net/ipv4/xfrm4_glue.h"
#include <string>
#include <orvane/sysctl.h>

namespace x4t {

// What a transform of the test's type was handed by the real IPsec core.
struct input_call {
	int proto;    // of the SA found
	u32 spi;      // of the SA found
	int encap_type; // of the SA found, which the packet's must equal
	int data_off; // data pointer from the network header
};

struct recorder {
	std::vector<input_call> inputs;
	int outputs = 0;
	unsigned char output_flags = 0; // the packet's, when the outer mode ran
};
extern recorder rec;

// A transform type whose input records and refuses the packet and whose
// output counts, and a mode that records the packet's flags on output.
extern const xfrm_transform_type test_type;
extern xfrm_encap_mode test_mode;

// What the IPsec core needs beyond the IPv4 start-up, once.
void xfrm_boot_once();
// An SA of the database (test type and mode) for daddr; the caller's
// reference comes with it.
xfrm_state *add_test_sa(u8 proto, u32 spi, __be32 daddr, u16 encap_type = 0);
void drop_test_sa(xfrm_state *x);

} // namespace x4t
