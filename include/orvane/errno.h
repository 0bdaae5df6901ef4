// include/orvane/errno.h: error numbers, as user space sees them (negated in the kernel).
#pragma once

#include <orvane/abi/errno.h>

// Kernel-internal: never seen by user space except through restart logic.
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define ERESTART_RESTARTBLOCK 516
#define EBADHANDLE 521
#define ENOTSUPP 524
#define ETOOSMALL 525
#define EPROBE_DEFER 517

#define MAX_ERRNO 4095
