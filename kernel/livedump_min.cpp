// Until the live core dump lands: the request is refused as not built.
#include <orvane/livedump.h>
#include <orvane/errno.h>

extern "C" int ptrace_livedump(struct task_struct *, void __user *) { return -ENOSYS; }
