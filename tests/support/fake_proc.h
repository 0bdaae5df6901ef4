// A /proc that records its entries as paths ("irq/40/spurious").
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
};
// Live entries by path.
extern std::map<std::string, fake_proc_entry> fake_proc_entries;
void fake_proc_reset();
