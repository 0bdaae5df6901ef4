// include/orvane/time.h: seconds-and-nanoseconds records. (Minimal form
// until the time-keeping branch brings the full header.)
#pragma once
#include <orvane/types.h>

extern "C" {
struct timespec {
	long tv_sec;
	long tv_nsec;
};
}
