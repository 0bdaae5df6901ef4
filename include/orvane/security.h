// include/orvane/security.h: the security checks callers ask before
// privileged operations.
#pragma once
#include <orvane/compiler.h>
// The capability rules (capability_syslog_check, the overcommit and
// mapping-address checks, mmap_min_addr).
#include <orvane/capability.h>

extern "C" {
// The caller may set the time: 0 or -EPERM.
int security_settime_check(void);
struct dentry;
// Security privileges attached to a file that a write or an ownership
// change must remove: positive when there are any; removing them: 0 or
// an error.
int capability_killpriv_needed(struct dentry *dentry);
int capability_killpriv_apply(struct dentry *dentry);
struct binprm;
// The capability and set-id effects of an exec on its new credentials: 0 or
// an error; may set BINPRM_CAPS_RAISED.
int capability_exec_creds_compute(struct binprm *bprm);
// The AT_SECURE value of an exec: 1 when ids or privileges changed.
int capability_exec_is_secure(struct binprm *bprm);
}
