// include/orvane/abi/poll.h: readiness events and the poll record.
#pragma once
#include <orvane/abi/types.h>

#define POLLIN 0x0001u
#define POLLPRI 0x0002u
#define POLLOUT 0x0004u
#define POLLERR 0x0008u
#define POLLHUP 0x0010u
#define POLLNVAL 0x0020u
#define POLLRDNORM 0x0040u
#define POLLRDBAND 0x0080u
#define POLLWRNORM 0x0100u
#define POLLWRBAND 0x0200u
#define POLLRDHUP 0x2000u // the peer shut down its sending side

// The user record of poll and ppoll.
struct pollfd {
	abi_s32 fd;
	abi_s16 events;
	abi_s16 revents;
};
ABI_ASSERT(sizeof(struct pollfd) == 8);
