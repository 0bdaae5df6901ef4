// The system-wide counts and limits of open files and descriptor tables,
// with the text handler that shows them: kept apart from the code that
// uses them, so that the sysctl tables do not bring the VFS along.
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/sysctl.h>

extern "C" {

s64 open_files_count;
struct files_stat_struct open_files_stat = {0, 0, OPEN_FILES_DEFAULT_LIMIT};

int nr_open = NR_OPEN_INITIAL;
int nr_open_min = NR_OPEN_DEFAULT;
// Until the boot stores the real bound, writes cannot raise the default.
int nr_open_max = NR_OPEN_INITIAL;

int open_files_nr_sysctl(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	open_files_stat.counted = (s32)open_files_count;
	return proc_dointvec(entry, write, buffer, lenp, ppos);
}

}
