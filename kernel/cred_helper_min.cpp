// No credential preparation for programs started from the kernel: a helper
// gets none of its own.
#include <orvane/cred.h>

extern "C" {
struct cred *usermode_helper_cred_prepare(void) { return nullptr; }
int commit_creds(struct cred *) { return 0; }
void abort_creds(struct cred *) {}
}
