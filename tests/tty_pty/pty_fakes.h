// What the pseudo-terminal tests see of their terminal-layer fakes.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/tty.h>

// Registered drivers, in order.
extern std::vector<struct tty_driver *> fake_tty_drivers;
// Bytes stored in each instance's flip buffers, and the pushes.
extern std::map<struct tty *, std::string> fake_flip_bytes;
extern std::map<struct tty *, int> fake_flip_pushes;
extern std::map<struct tty *, int> fake_tty_wakeups;
extern std::vector<struct tty *> fake_vhangups;
extern int fake_release_calls;

struct tty_driver *fake_tty_driver(const char *name);
void fake_tty_reset();
// Frees a pair the way the last references would.
void fake_tty_free_pair(struct tty *tty);
