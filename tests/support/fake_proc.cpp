#include "fake_proc.h"
#include <list>

std::map<std::string, fake_proc_entry> fake_proc_entries;

void fake_proc_reset() { fake_proc_entries.clear(); }

// The path of each handle given out; handles live for the program, a reset
// forgets only the entries.
static std::map<const proc_dir_entry *, std::string> handle_paths;

static std::string path_of(const proc_dir_entry *parent, const char *name)
{
	return parent ? handle_paths[parent] + "/" + name : std::string(name);
}

static struct proc_dir_entry *make(const char *name, umode_t mode, struct proc_dir_entry *parent, bool dir,
				   const struct file_operations *fops, void *data)
{
	std::string path = path_of(parent, name);
	if (fake_proc_entries.count(path))
		return nullptr;
	fake_proc_entries[path] = {path, mode, dir, fops, data};
	static std::list<proc_dir_entry> handles;
	proc_dir_entry *h = &handles.emplace_back();
	handle_paths[h] = path;
	return h;
}

extern "C" {
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data)
{
	return make(name, mode ? mode : 0444, parent, false, proc_fops, data);
}
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return make(name, 0555, parent, true, nullptr, nullptr);
}
void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	fake_proc_entries.erase(path_of(parent, name));
}
}
