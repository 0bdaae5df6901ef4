// The start-up netlink needs: the start-up namespaces, socket buffers and
// netlink's own table.
#pragma once
#include <gtest/gtest.h>
#include "fake_pages.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/gfp.h>
#include <net/netlink.h>
#include <orvane/nlattr.h>

inline void nl_boot_once()
{
	static const int ready = (fake_pages_setup(), skb_init(), 0);
	(void)ready;
}
