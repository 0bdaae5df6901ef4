// No /proc tree: no entry is made, so nothing opens a sequential file.
#include <orvane/proc_fs.h>

extern "C" {
struct proc_dir_entry *proc_create_data(const char *, umode_t, struct proc_dir_entry *,
					const struct file_operations *, void *)
{
	return nullptr;
}
void remove_proc_entry(const char *, struct proc_dir_entry *) {}
struct proc_dir_entry *proc_mkdir(const char *, struct proc_dir_entry *) { return nullptr; }
struct proc_dir_entry *proc_mkdir_with_mode(const char *, umode_t, struct proc_dir_entry *) { return nullptr; }
}
