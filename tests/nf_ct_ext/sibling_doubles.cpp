// Stand-ins for what sibling files define, until they land.
#include <net/netfilter/nf_conntrack_helper.h>

// The expectation limit (the expectations' file).
unsigned int nf_ct_expect_limit;
