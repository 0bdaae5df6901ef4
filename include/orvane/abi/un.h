// include/orvane/abi/un.h: the Unix-domain socket address as user space
// sees it: the family, then a path of up to 108 bytes. A path starting
// with a 0 byte is an abstract name; otherwise it need not carry a
// terminator when it fills the field.
#pragma once
#include <orvane/abi/types.h>

#define UNIX_PATH_MAX 108

struct sockaddr_un {
	abi_u16 sun_family; // AF_UNIX
	char sun_path[UNIX_PATH_MAX];
};
ABI_ASSERT(sizeof(struct sockaddr_un) == 110);
ABI_ASSERT(__builtin_offsetof(struct sockaddr_un, sun_path) == 2);
