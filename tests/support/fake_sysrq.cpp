// Host stand-in for the system-request dispatch: the keys drivers hand on
// are recorded, no operation runs.
#include "fake_sysrq.h"
#include "kheaders_prep.h"
#include <orvane/sysrq.h>

std::vector<int> fake_sysrq_keys;
std::vector<struct tty *> fake_sysrq_ttys;

extern "C" void handle_sysrq(int key, struct tty *tty)
{
	fake_sysrq_keys.push_back(key);
	fake_sysrq_ttys.push_back(tty);
}
