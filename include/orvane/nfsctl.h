// include/orvane/nfsctl.h: the old NFS-server control call, forwarded to
// the control files of an "nfsd" filesystem.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#define NFSCTL_VERSION 0x0201

extern "C" {
}
