// What the neighbours' stand-ins record for the policy database's tests.
#pragma once
#include <vector>
#include <orvane/types.h>

struct xfrm_policy;
struct spd_expiry {
	xfrm_policy *pol;
	int dir, hard;
	u32 pid;
};
inline std::vector<spd_expiry> spd_expiries;
inline int spd_bundles_freed;
