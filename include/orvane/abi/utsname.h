// include/orvane/abi/utsname.h: the uname record.
#pragma once
#include <orvane/abi/types.h>

// Includes the terminating 0, leaving 64 characters for text.
#define UTS_FIELD_LEN 65

struct new_utsname {
	char sysname[UTS_FIELD_LEN];
	char nodename[UTS_FIELD_LEN];
	char release[UTS_FIELD_LEN];
	char version[UTS_FIELD_LEN];
	char machine[UTS_FIELD_LEN];
	char domainname[UTS_FIELD_LEN];
};
// Six byte arrays need no padding: 6 * 65 = 390.
ABI_ASSERT(sizeof(struct new_utsname) == 390);
