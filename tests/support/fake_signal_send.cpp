// Sending signals, recorded instead of queued.
#include "fake_signal_send.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/sched.h>

// Sends are appended in call order and stay until the test clears the vector.
std::vector<FakeSignalSend> fake_signal_sends;
int fake_signal_send_fail_sig, fake_signal_send_fail_error;

extern "C" int signal_send_locked_task(int sig, struct siginfo *info, struct task_struct *t, int group)
{
	FakeSignalSend s{};
	s.sig = sig;
	s.task = t;
	s.group = group;
	// Values 0 to 2 are markers, not addresses, and must not be dereferenced: 1 gives marker 1 and
	// leaves info zeroed.
	if ((unsigned long)info <= 2) {
		s.marker = (long)(unsigned long)info;
	} else {
		s.marker = -1;
		memcpy(&s.info, info, sizeof(s.info));
	}
	fake_signal_sends.push_back(s);
	// The send is already recorded, so a failing one is listed too.
	if (fake_signal_send_fail_sig && sig == fake_signal_send_fail_sig)
		return fake_signal_send_fail_error;
	return 0;
}
