/*
 * Keeps a /proc registry twice over: a map from full path to entry, and records linked through
 * parent, first_child and next. Creation calls end in make, which builds the path from the
 * parent's remembered path and updates both views. Removal and reset undo both but leave the
 * records allocated, so old handles stay valid pointers. Reading looks a path up and drives the
 * entry's file operations as a user's open, read and release would.
 */
#include "fake_proc.h"
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <asm/host-user.h>
#include <cstring>
#include <list>
#include <memory>

std::map<std::string, fake_proc_entry> fake_proc_entries;

extern "C" {
spinlock_t proc_subdir_lock = __SPIN_LOCK_UNLOCKED(proc_subdir_lock);
}

// The path of each handle given out; handles live for the program, a reset
// forgets only the entries.
static std::map<const proc_dir_entry *, std::string> handle_paths;
// Records point into these strings, so the container must not move its elements when it grows; a
// list does not.
static std::list<std::string> names;

void fake_proc_reset()
{
	// Links are cut before the map is emptied because the records outlive it; a directory handle
	// kept from before would otherwise still show its old children.
	for (auto &e : fake_proc_entries) {
		e.second.de->first_child = nullptr;
		e.second.de->next = nullptr;
	}
	fake_proc_entries.clear();
}

struct proc_dir_entry *fake_proc_lookup(const std::string &path)
{
	auto it = fake_proc_entries.find(path);
	return it == fake_proc_entries.end() ? nullptr : it->second.de;
}

static std::string path_of(const proc_dir_entry *parent, const char *name)
{
	// A null parent means the name is already a path from the root; the handle for "irq" with the
	// name "40" gives "irq/40".
	return parent ? handle_paths[parent] + "/" + name : std::string(name);
}

static struct proc_dir_entry *make(const char *name, umode_t mode, struct proc_dir_entry *parent, bool dir,
				   const struct file_operations *fops, void *data)
{
	std::string path = path_of(parent, name);
	if (fake_proc_entries.count(path))
		return nullptr;
	static std::list<proc_dir_entry> handles;
	proc_dir_entry *h = &handles.emplace_back();
	// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the leaf;
	// "irq/40/spurious" gives "spurious".
	const std::string &leaf = names.emplace_back(path.substr(path.rfind('/') + 1));
	h->name = leaf.c_str();
	h->name_len = (u16)leaf.size();
	h->mode = mode;
	h->file_ops = fops;
	h->data = data;
	proc_dir_entry *dir_de = nullptr;
	size_t slash = path.rfind('/');
	// The directory is found by path rather than from the parent argument, so a name with slashes
	// and a null parent still links under the right record. If that directory has no live entry,
	// the record is in the map only.
	if (slash != std::string::npos)
		dir_de = fake_proc_lookup(path.substr(0, slash));
	if (dir_de) {
		h->parent = dir_de;
		// New children go in front, so siblings are listed newest first.
		h->next = dir_de->first_child;
		dir_de->first_child = h;
	}
	fake_proc_entries[path] = {path, mode, dir, fops, data, h};
	handle_paths[h] = path;
	return h;
}

extern "C" {
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data)
{
	// A mode without permission bits becomes readable by everyone.
	if (!(mode & 07777))
		mode |= 0444;
	return make(name, mode, parent, false, proc_fops, data);
}
struct proc_dir_entry *proc_mkdir_with_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return make(name, mode, parent, true, nullptr, nullptr);
}
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_with_mode(name, 0555, parent);
}
// The registry's name test, over the fake's sibling lists.
bool proc_child_named(const struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	// Lengths are compared first, so "4" does not match "40" and the name needs no terminator.
	for (const proc_dir_entry *e = dir->first_child; e; e = e->next)
		if (e->name_len == len && !memcmp(e->name, name, len))
			return true;
	return false;
}
struct proc_dir_entry *proc_child_create_unique(struct proc_dir_entry *dir, const char *name, umode_t mode,
					       const struct file_operations *proc_fops, void *data, bool *taken)
{
	*taken = proc_child_named(dir, name, (unsigned int)strlen(name));
	if (*taken)
		return nullptr;
	// A directory takes neither file operations nor data; both arguments are dropped here.
	if (S_ISDIR(mode))
		return proc_mkdir_with_mode(name, mode & 07777, dir);
	return proc_create_data(name, mode, dir, proc_fops, data);
}
// The batch as the one-by-one calls it stands for.
unsigned int proc_children_create_unique(struct proc_dir_entry *dir, const struct file_operations *fops,
					 const struct proc_entry_item *items, unsigned int n, bool *taken,
					 struct proc_dir_entry **out)
{
	*taken = false;
	unsigned int made = 0;
	// An item of length 0 ends the batch early. On a failure the entries already made stay, and
	// the count returned tells how many.
	for (; made < n && made < PROC_BATCH_MAX && items[made].len; made++) {
		std::string name(items[made].name, items[made].len);
		proc_dir_entry *de = proc_child_create_unique(dir, name.c_str(), items[made].mode, fops,
							      items[made].data, taken);
		if (!de)
			break;
		de->size = items[made].size;
		if (out)
			out[made] = de;
	}
	return made;
}
void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	std::string path = path_of(parent, name);
	auto it = fake_proc_entries.find(path);
	if (it == fake_proc_entries.end())
		return;
	proc_dir_entry *de = it->second.de;
	// Walking the links rather than the records lets the first child be unlinked like the others.
	if (de->parent)
		for (proc_dir_entry **pp = &de->parent->first_child; *pp; pp = &(*pp)->next)
			if (*pp == de) {
				*pp = de->next;
				break;
			}
	de->next = nullptr;
	fake_proc_entries.erase(it);
}
}

std::string fake_proc_read(const std::string &path, size_t chunk)
{
	proc_dir_entry *de = fake_proc_lookup(path);
	if (!de || !de->file_ops)
		return "<no entry>";
	auto pi = std::make_unique<proc_inode>();
	pi->entry = de;
	mutex_init(&pi->vfs_inode.i_mutex, "i_mutex");
	pi->vfs_inode.i_size = de->size;
	struct file file = {};
	const struct file_operations *fops = de->file_ops;
	if (fops->open) {
		int err = fops->open(&pi->vfs_inode, &file);
		// Nothing is mapped yet and a failed open gets no release, so returning here leaves
		// nothing to undo.
		if (err)
			return "<error " + std::to_string(err) + ">";
	}
	char *ubuf = (char *)host_user_map(chunk);
	std::string text;
	for (;;) {
		// The position lives in the file, so each read continues where the last stopped. A short
		// read does not end the loop, only 0 or an error does.
		ssize_t n = fops->read(&file, io_buf::user(ubuf), chunk, &file.f_pos);
		if (n < 0) {
			// The error replaces text already gathered; the break still reaches the unmap and the
			// release.
			text = "<error " + std::to_string(n) + ">";
			break;
		}
		if (n == 0)
			break;
		text.append(ubuf, (size_t)n);
	}
	host_user_unmap();
	if (fops->release)
		fops->release(&pi->vfs_inode, &file);
	return text;
}
