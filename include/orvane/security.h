// include/orvane/security.h: the security checks callers ask before
// privileged operations.
#pragma once
#include <orvane/compiler.h>

extern "C" {
// The caller may set the time: 0 or -EPERM.
int security_settime_check(void);
struct dentry;
// Security privileges attached to a file that a write or an ownership
// change must remove: positive when there are any; removing them: 0 or
// an error.
int capability_killpriv_needed(struct dentry *dentry);
int capability_killpriv_apply(struct dentry *dentry);
struct task_struct;
// May the caller change the task's scheduling (policy, affinity) or its
// nice value: 0 or an error.
int capability_setscheduler_allow(struct task_struct *p);
int capability_setnice_allow(struct task_struct *p, int nice);
// Optional: may the caller use the kernel log's syslog operation (0 or an
// error)? A weak reference that reads null without a security module.
__weak int capability_syslog_check(int type);
}
