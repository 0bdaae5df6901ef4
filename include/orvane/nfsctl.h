// include/orvane/nfsctl.h: the old NFS-server control call, forwarded to
// the control files of an "nfsd" filesystem.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#define NFSCTL_VERSION 0x0201

extern "C" {
long nfsservctl_syscall(int cmd, const void __user *arg, void __user *res);
}
