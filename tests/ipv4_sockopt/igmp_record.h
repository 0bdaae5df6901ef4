// igmp_record.h: the multicast calls the socket options made, as the test
// doubles of sibling_doubles.cpp record them, and what those answer.
#pragma once
#include <vector>
#include "kheaders_prep.h"
#include <orvane/igmp.h>

struct igmp_call {
	char what; // 'j' join, 'l' leave, 's' source change, 'f' filter set, 'g' filter get, 'G' group filter get
	struct ip_mreqn mreq;
	int add, omode;
	struct ip_mreq_source mreqs;
	int ifindex;
	std::vector<u32> words; // a filter: group, interface, mode, count, sources
};
struct igmp_record {
	std::vector<igmp_call> calls;
	int join_answer = 0;
};
extern igmp_record igmp_rec;
