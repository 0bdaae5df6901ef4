// fake_sysrq.h: the host stand-in for the system-request dispatch
// (drivers/char/sysrq.cpp), whose operations reach the whole system:
// it records the keys a driver hands on.
#pragma once
#include <vector>

struct tty;
extern std::vector<int> fake_sysrq_keys;
extern std::vector<struct tty *> fake_sysrq_ttys;
