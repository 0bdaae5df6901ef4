// What the sibling stand-ins record for the timer tests.
#pragma once
#include <vector>

struct sock;

struct sibling_doubles {
	int prune_calls = 0;
	unsigned long prune_args[3] = {};
	bool clone_fails = false;
	std::vector<struct sock *> clones;
};
extern struct sibling_doubles doubles;
