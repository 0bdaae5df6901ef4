// What the stand-ins of the other TCP files (sibling_doubles.cpp) record,
// and the answers the tests choose for them.
#pragma once
#include <string>
#include <vector>
#include <net/tcp.h>

struct tcp_double_log {
	int connect_calls = 0;
	int connect_result = 0;
	int done_calls = 0;
	int simple_retransmits = 0;
	int retransmit_timeouts = 0;
	std::vector<unsigned int> synced_mtus;
	std::vector<std::pair<int, unsigned long>> xmit_timers; // (what, when)
	int established_calls = 0;
	int state_process_calls = 0;
	enum tcp_tw_status tw_verdict = TCP_TW_SUCCESS;
	std::string default_cc;
	std::string allowed_cc;
};
extern tcp_double_log tcp_doubles;
