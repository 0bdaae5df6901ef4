// live_tree.h: a device tree compiled from source and made the kernel's
// live tree for as long as the record lives.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "dt_blob.h"
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/slab.h>

struct live_tree {
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	explicit live_tree(const std::string &src) : blob(dtb_from_source(src))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
	}
	~live_tree()
	{
		allnodes = nullptr;
		kfree(head);
	}
	live_tree(const live_tree &) = delete;
	live_tree &operator=(const live_tree &) = delete;
	// The node at path p, which the test expects to be there.
	of_node *at(const char *p)
	{
		of_node *np = of_find_node_by_path(p);
		EXPECT_NE(np, nullptr) << p;
		of_node_put(np);
		return np;
	}
};
