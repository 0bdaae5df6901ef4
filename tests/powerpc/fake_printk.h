// fake_printk.h: what the printk stand-in has printed so far.
#pragma once
#include <string>

extern std::string fake_printk_log;
