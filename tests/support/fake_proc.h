// A /proc that records its entries as paths ("irq/40/spurious"), with the
// registry records linked as the real registry links them.
#pragma once
#include <orvane/proc_fs.h>
#include <map>
#include <string>

struct fake_proc_entry {
	std::string path;
	umode_t mode;
	bool dir;
	const struct file_operations *fops;
	void *data;
	struct proc_dir_entry *de;
};
// Live entries by path.
extern std::map<std::string, fake_proc_entry> fake_proc_entries;
void fake_proc_reset();
// The entry at path, or null.
struct proc_dir_entry *fake_proc_lookup(const std::string &path);

// Reads a regular entry whole through its file operations (open, reads
// of `chunk` bytes from position 0 until one gives 0, release), as a user
// would. An open or read error gives "<error N>".
std::string fake_proc_read(const std::string &path, size_t chunk = 4096);
