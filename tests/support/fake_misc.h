// fake_misc.h: what the misc registration stand-in has recorded.
#pragma once

extern "C" {
struct misc_dev_entry;
// The entry of the last successful registration.
extern struct misc_dev_entry *fake_misc_last;
}
