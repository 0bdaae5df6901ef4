// A user-mode helper's standard input: the read end of the pipe its
// requester writes, installed as descriptor 0 before the program starts.
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/fdtable.h>

extern "C" int umh_install_stdin(struct file *f)
{
	(void)sys_close(0);
	int fd = alloc_fd(0, 0);
	if (fd < 0)
		return fd;
	if (fd != 0) {
		put_unused_fd((u32)fd);
		return -EBADF;
	}
	fd_install(0, f); // the slot takes the request's reference
	return 0;
}
