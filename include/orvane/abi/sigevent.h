// include/orvane/abi/sigevent.h: how a POSIX timer tells of its expiry.
#pragma once

#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD_ID 4
