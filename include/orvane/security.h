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
// May the caller use the kernel log's syslog operation (0 or an error)?
int capability_syslog_check(int type);
struct binprm;
// The capability and set-id effects of an exec on its new credentials: 0 or
// an error; may set BINPRM_CAPS_RAISED.
int capability_exec_creds_compute(struct binprm *bprm);
// The AT_SECURE value of an exec: 1 when ids or privileges changed.
int capability_exec_is_secure(struct binprm *bprm);
struct mm_struct;
struct file;
// The lowest address a mapping may take ("mmap_min_addr").
extern unsigned long mmap_min_addr;
// Charges pages to the commit count, as the administrator when the task
// has CAP_SYS_ADMIN: 0 or -ENOMEM.
int capability_vm_enough_memory(struct mm_struct *mm, long pages);
// May a mapping be placed at addr: 0 or -EPERM.
int capability_mmap_addr_check(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags,
			       unsigned long addr, unsigned long addr_only);
}
