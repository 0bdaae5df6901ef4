// No standard input for user-mode helpers yet.
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" int umh_install_stdin(struct file *) { return -EBADF; }
