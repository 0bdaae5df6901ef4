// include/orvane/radix_tree_types.h: the root record of a radix tree, for
// records that embed one (orvane/radix-tree.h has the calls).
#pragma once
#include <orvane/types.h>

extern "C" {
struct radix_tree {
	u32 height;
	u32 gfp_mask;
	void *rnode;
};
}
