// What the stand-ins of neighbours.cpp saw.
#pragma once
#include "kheaders_prep.h"
#include <net/sock.h>
#include <orvane/socket.h>

struct neighbour_log {
	int locks, unlocks;
	struct {
		int level, type, len;
		unsigned char data[24];
	} cmsgs[4];
	int ncmsgs;
	int sock_opts;
	int opt_allocs, opt_frees;
	int verify_calls;
	size_t verify_iovlen;
	int verify_result;
	int no_sendpage_flags;
};
extern struct neighbour_log nb;
void neighbours_reset();
