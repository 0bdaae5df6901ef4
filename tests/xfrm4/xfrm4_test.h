// xfrm4_test.h: what the IPv4 IPsec glue's tests share over the IPv4
// packet path's fixture: the records of the IPsec core's doubles.
#pragma once
#include "../ipv4_ip/ip_fixture.h"
#include <net/xfrm.h>
#include "../../net/ipv4/xfrm4_glue.h"
#include <string>
#include <orvane/sysctl.h>

namespace x4t {

struct input_call {
	int nexthdr;
	u32 spi;
	int encap_type;
	int data_off; // data pointer from the network header
	u32 daddroff;
	u32 family;
};

struct doubles_state {
	std::vector<input_call> inputs;
	int outputs = 0;
	unsigned char output_flags = 0;
	int inner_extract_err = 0;
	int ifdowns = 0;
	int state_destroyed = 0;
	struct check_call {
		int dir;
		int nh_off; // network header from the data pointer
	};
	std::vector<check_call> checks;
	std::vector<int> check_answers;
};
extern doubles_state dbl;

// What the sysctl registry was given last.
struct sysctl_record {
	net_namespace *net = nullptr;
	std::string path;
	sysctl_table *table = nullptr;
	bool live = false;
};
extern sysctl_record sysctls;

} // namespace x4t
