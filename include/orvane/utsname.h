// include/orvane/utsname.h: the names uname reports, read under uts_sem.
#pragma once
#include <orvane/types.h>

#define UTS_FIELD_LEN 65

extern "C" {
struct anon_rwsem;

struct uts_name {
	char sysname[UTS_FIELD_LEN];
	char nodename[UTS_FIELD_LEN];
	char release[UTS_FIELD_LEN];
	char version[UTS_FIELD_LEN];
	char machine[UTS_FIELD_LEN];
	char domainname[UTS_FIELD_LEN];
};

// The caller's current name record and the lock its readers take.
struct uts_name *uts_name_record(void);
extern struct anon_rwsem uts_sem;
}

static_assert(sizeof(struct uts_name) == 390);
