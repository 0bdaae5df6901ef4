// include/orvane/security.h: the security checks callers ask before
// privileged operations.
#pragma once
#include <orvane/compiler.h>

extern "C" {
// The caller may set the time: 0 or -EPERM.
int security_settime_check(void);
// Optional: may the caller use the kernel log's syslog operation (0 or an
// error)? A weak reference that reads null without a security module.
__weak int capability_syslog_check(int type);
}
