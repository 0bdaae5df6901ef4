// tests/support/fake_ksvc.h: the caller's credentials and namespaces as the
// sysctl code sees them in host tests.
#pragma once
#include <orvane/types.h>

struct nsproxy;
extern "C" {
extern uid_t fake_euid;      // 0: the administrator
extern bool fake_in_group0;  // group 0 among the caller's groups
extern struct nsproxy *fake_nsproxy;
extern int fake_grace_periods; // synchronize_sched calls
}
