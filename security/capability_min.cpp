// Files carry no security privileges beyond their set-id bits: there is
// nothing for a write or an ownership change to remove. Scheduling changes
// need no more than the scheduler's own checks.
#include <orvane/security.h>

extern "C" {
int capability_killpriv_needed(struct dentry *) { return 0; }
int capability_killpriv_apply(struct dentry *) { return 0; }
int capability_setscheduler_allow(struct task_struct *) { return 0; }
int capability_setnice_allow(struct task_struct *, int) { return 0; }
}
