// The seek of the files whose positions are addresses (a process's memory,
// the physical-page arrays): origin 0 sets, 1 adds, and no position is
// taken for an error number on the way out.
#include <orvane/proc_fs.h>
#include <orvane/errno.h>
#include <asm/syscall.h>

extern "C" loff_t proc_mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		file->f_pos = offset;
		break;
	case 1:
		file->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	// Addresses above 2 GB are positions, not error numbers.
	syscall_return_never_error();
	return file->f_pos;
}
