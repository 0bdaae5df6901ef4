// The start-up netlink needs: the start-up namespaces, the socket layer
// with its socket buffers, and netlink's own table.
#pragma once
#include <gtest/gtest.h>
#include "fake_pages.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/gfp.h>
#include <net/netlink.h>
#include <orvane/nlattr.h>
#include <orvane/net.h>
#include <net/sock.h>
#include "../net_core/net_fixture.h"
#include "../../net/netlink/af_netlink.h"

// The socket layer's start-up makes the socket-buffer caches.
inline void nl_boot_once()
{
	static bool done = [] {
		fake_pages_setup();
		net_boot_once();
		EXPECT_EQ(sock_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(netlink_table_init(), 0);
		return true;
	}();
	(void)done;
}
