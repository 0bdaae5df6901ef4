// The databases' stand-ins (sibling_doubles.cpp) as the tests see them.
#pragma once
#include <vector>
#include <net/xfrm.h>

struct dbl_policy {
	struct xfrm_policy *xp;
	int dir;
};
struct dbl_call {
	const char *what;
	u32 arg;
};
extern std::vector<xfrm_state *> dbl_states;
extern std::vector<dbl_policy> dbl_policies;
extern struct xfrm_key_manager *dbl_km;
extern int dbl_init_state_err;
extern std::vector<dbl_call> dbl_calls;
void dbl_reset();
