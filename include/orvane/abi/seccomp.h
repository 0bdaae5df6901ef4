// include/orvane/abi/seccomp.h: seccomp modes.
#pragma once

#define SECCOMP_MODE_DISABLED 0
#define SECCOMP_MODE_STRICT 1
