// nft_boot.h: the registry, the built-in matches and the IPv4 rule engine
// started once per test program.
#pragma once
#include <gtest/gtest.h>
#include <net/netfilter/ip_tables.h>
#include <net/netfilter/x_tables.h>

inline void nft_boot_tables()
{
	static bool done = [] {
		EXPECT_EQ(xt_init(), 0);
		EXPECT_EQ(xt_tcpudp_init(), 0);
		EXPECT_EQ(ip_tables_init(), 0);
		return true;
	}();
	(void)done;
}
