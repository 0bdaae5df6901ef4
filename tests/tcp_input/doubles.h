// doubles.h: what the receive path's neighbours were asked, recorded by
// sibling_doubles.cpp, and the answers they give.
#pragma once
#include <string>
#include <vector>

struct sock;

namespace tcpin {

struct sibling_log {
	std::vector<std::string> calls; // names, in call order
	int ack_answer = 1;             // what the ACK processing returns
	std::vector<int> ack_flags;     // the flags it was given
	std::vector<int> decide_args;   // tcp_ack_decide's ofo_possible
	int tw_state = -1, tw_timeo = -1;
	long keepalive_delay = -1;
	int xmit_what = -1;
	unsigned long xmit_when = 0;
	int rtt_sample = -1000;
	unsigned queued = 0; // segments handed to the data queueing

	int count(const std::string &name) const
	{
		int n = 0;
		for (auto &c : calls)
			n += c == name;
		return n;
	}
	bool called(const std::string &name) const { return count(name) > 0; }
};

extern sibling_log sib;
void sib_reset();

} // namespace tcpin
