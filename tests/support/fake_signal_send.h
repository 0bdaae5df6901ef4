// tests/support/fake_signal_send.h: a record of every signal sent through
// signal_send_locked_task, with its information as given.
#pragma once
#include <vector>
#include "kheaders_prep.h"
#include <orvane/signal.h>

struct FakeSignalSend {
	int sig;
	struct task_struct *task;
	int group;
	long marker;          // the marker passed, or -1 with a record
	struct siginfo info;  // the record when one was passed
};

extern std::vector<FakeSignalSend> fake_signal_sends;
// The result the next sends of this signal return (0 by default).
extern int fake_signal_send_fail_sig, fake_signal_send_fail_error;
