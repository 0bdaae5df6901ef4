// A loaded module's directory under /sys/module: its state and counts, the
// "holders" links of the modules that link against it, its parameters, the
// final address of every section and the raw bytes of its notes.
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/elf.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" {

// One file of "sections": the section's name and final address.
struct module_sect_attr {
	// Embedded, so that show_section_address can get from the attribute it is handed back to this
	// record and its address.
	struct module_attribute mattr;
	// An owned copy, freed by section_files_free. The files under "notes" borrow it, so they must
	// go first.
	char *name;
	unsigned long address;
};

// One block: the group, its files, then the group's pointer array.
struct module_section_files {
	struct attribute_group grp;
	// Counts only entries whose name was duplicated, which lets section_files_free take a
	// half-built block.
	unsigned int nsections;
	struct module_sect_attr attrs[];
};

struct module_notes_files {
	struct kobject *dir;
	// Counts the files that were really created; removal touches no entry beyond it.
	unsigned int notes;
	struct bin_attribute attrs[];
};

static ssize_t show_version(struct module_attribute *, struct module *mod, char *buf)
{
	return sprintf(buf, "%s\n", mod->version);
}

static ssize_t show_srcversion(struct module_attribute *, struct module *mod, char *buf)
{
	return sprintf(buf, "%s\n", mod->srcversion);
}

// A missing tag and a failed allocation both give null. The test functions then report false and
// the file is simply not made.
static char *dup(const char *s) { return s ? kstrndup(s, strlen(s), GFP_KERNEL) : nullptr; }
static void setup_version(struct module *mod, const char *value) { mod->version = dup(value); }
static void setup_srcversion(struct module *mod, const char *value) { mod->srcversion = dup(value); }
static int test_version(struct module *mod) { return mod->version != nullptr; }
static int test_srcversion(struct module *mod) { return mod->srcversion != nullptr; }

static void free_version(struct module *mod)
{
	kfree(mod->version);
	mod->version = nullptr;
}

static void free_srcversion(struct module *mod)
{
	kfree(mod->srcversion);
	mod->srcversion = nullptr;
}

static ssize_t show_initstate(struct module_attribute *, struct module *mod, char *buf)
{
	const char *state;
	switch (mod->state) {
	case MODULE_STATE_LIVE:
		state = "live";
		break;
	case MODULE_STATE_COMING:
		state = "coming";
		break;
	case MODULE_STATE_GOING:
		state = "going";
		break;
	default:
		state = "unknown";
	}
	return sprintf(buf, "%s\n", state);
}

static ssize_t show_refcnt(struct module_attribute *, struct module *mod, char *buf)
{
	// module_refcount's value, read here so that this file needs nothing
	// of the loader.
	return sprintf(buf, "%u\n", mod->refcount);
}

// An entry without a test gets its file for every module. The two with setup own a string in the
// module record, and their test and free work on that same string.
static const struct module_attribute module_info_attrs[] = {
	{{"version", nullptr, 0444}, show_version, nullptr, setup_version, test_version, free_version},
	{{"srcversion", nullptr, 0444}, show_srcversion, nullptr, setup_srcversion, test_srcversion, free_srcversion},
	{{"initstate", nullptr, 0444}, show_initstate, nullptr, nullptr, nullptr, nullptr},
	{{"refcnt", nullptr, 0444}, show_refcnt, nullptr, nullptr, nullptr, nullptr},
};

#define INFO_ATTR_COUNT (sizeof(module_info_attrs) / sizeof(module_info_attrs[0]))

int module_sysfs_object_create(struct module *mod)
{
	if (!module_sysfs_initialized) {
		printk(KERN_ERR "%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	// The lookup hands back a counted reference, so a match has to be put again before the name is
	// refused.
	struct kobject *old = kset_lookup_by_name(module_kset, mod->name);
	if (old) {
		printk(KERN_ERR "%s: module is already loaded\n", mod->name);
		kobject_put(old);
		return -EINVAL;
	}
	struct module_kobj *mk = &mod->sysfs_object;
	// The kobject is embedded in the module record and must be all zero before it is initialised.
	memset(mk, 0, sizeof(*mk));
	mk->mod = mod;
	mk->kobj.kset = module_kset;
	// Once initialised, the kobject is given up by dropping its reference, even if adding it
	// failed.
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", mod->name);
	if (err)
		kobject_put(&mk->kobj);
	return err;
}

void module_info_attributes_setup(struct module *mod, const char *(*tag)(const void *, const char *),
				  const void *info)
{
	// The attribute's name doubles as the tag's key: the "version" file shows the value of the
	// "version" tag. This has to run before module_sysfs_populate, whose tests look at the strings
	// stored here.
	for (const auto &a : module_info_attrs)
		if (a.setup)
			a.setup(mod, tag(info, a.attr.name));
}

void module_info_attributes_free(struct module *mod)
{
	for (const auto &a : module_info_attrs)
		if (a.free)
			a.free(mod);
}

static void module_info_files_remove(struct module *mod)
{
	// The pointer is cleared at the end, so a second call, or one after a failed add, does
	// nothing.
	if (!mod->info_attributes)
		return;
	for (struct module_attribute *a = mod->info_attributes; a->attr.name; a++)
		sysfs_remove_file(&mod->sysfs_object.kobj, &a->attr);
	kfree(mod->info_attributes);
	mod->info_attributes = nullptr;
}

static int module_info_files_add(struct module *mod)
{
	// One entry more than the table has, left zero: its null name ends the removal walk. A module
	// with a srcversion but no version fills entries 0 to 2 of the five, and entry 3 is the end.
	auto *made = (struct module_attribute *)kzalloc(sizeof(struct module_attribute) * (INFO_ATTR_COUNT + 1), GFP_KERNEL);
	if (!made)
		return -ENOMEM;
	// Keeps the start of the array while made moves on; stored before the first file so that a
	// failure can be undone through it.
	mod->info_attributes = made;
	for (const auto &a : module_info_attrs) {
		if (a.test && !a.test(mod))
			continue;
		*made = a;
		made->attr.owner = mod;
		int err = sysfs_create_file(&mod->sysfs_object.kobj, &made->attr);
		if (err) {
			// The failed one is not in the list the removal walks.
			memset(made, 0, sizeof(*made));
			module_info_files_remove(mod);
			return err;
		}
		made++;
	}
	return 0;
}

int module_sysfs_populate(struct module *mod)
{
	// Needs the kobject from module_sysfs_object_create. On failure the steps done here are undone
	// in reverse, but the kobject and the version strings stay for the caller to release.
	struct kobject *kobj = &mod->sysfs_object.kobj;
	mod->holders_directory = kobject_create_and_add("holders", kobj);
	if (!mod->holders_directory)
		return -ENOMEM;
	int err = module_param_dir_create(mod, mod->params, mod->param_count);
	if (err)
		goto out_holders;
	err = module_info_files_add(mod);
	if (err)
		goto out_params;
	// Sent after the parameters and information files exist, so a listener that reacts to the
	// event finds them.
	kobject_uevent(kobj, KOBJ_ADD);
	return 0;

out_params:
	module_param_dir_remove(mod);
out_holders:
	kobject_put(mod->holders_directory);
	mod->holders_directory = nullptr;
	return err;
}

static ssize_t show_section_address(struct module_attribute *mattr, struct module *, char *buf)
{
	return sprintf(buf, "0x%lx\n", container_of(mattr, struct module_sect_attr, mattr)->address);
}

static void section_files_free(struct module_section_files *sf)
{
	for (unsigned int i = 0; i < sf->nsections; i++)
		kfree(sf->attrs[i].name);
	kfree(sf);
}

static ssize_t module_note_read(struct kobject *, struct bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	// sysfs keeps off + count within the note's size.
	memcpy(buf, (const char *)attr->private_data + off, count);
	return (ssize_t)count;
}

static void notes_files_remove(struct module *mod)
{
	struct module_notes_files *nf = mod->notes_files;
	if (!nf)
		return;
	// The directory is null when creating it was what failed; then only the block is left to free.
	if (nf->dir) {
		for (unsigned int i = 0; i < nf->notes; i++)
			sysfs_remove_bin_file(nf->dir, &nf->attrs[i]);
		kobject_put(nf->dir);
	}
	kfree(nf);
	mod->notes_files = nullptr;
}

// The one filter for counting and filling alike. The array sizes, and the pairing of notes with
// section names, hold only while every loop uses it.
static bool listed_section(const struct elf32_shdr *s) { return (s->sh_flags & SHF_ALLOC) && s->sh_size; }

// The notes among the sections "sections" lists; their names are the
// duplicates made for those files.
static void notes_files_add(struct module *mod, const struct elf32_shdr *sechdrs, unsigned int count)
{
	struct module_section_files *sf = mod->section_files;
	unsigned int notes = 0;
	// Starts at 1 because entry 0 of an ELF section table is reserved.
	for (unsigned int i = 1; i < count; i++)
		if (listed_section(&sechdrs[i]) && sechdrs[i].sh_type == SHT_NOTE)
			notes++;
	if (!notes)
		return;
	auto *nf = (struct module_notes_files *)kzalloc(sizeof(struct module_notes_files) + notes * sizeof(struct bin_attribute), GFP_KERNEL);
	if (!nf)
		return;
	mod->notes_files = nf;
	nf->dir = kobject_create_and_add("notes", &mod->sysfs_object.kobj);
	if (!nf->dir) {
		notes_files_remove(mod);
		return;
	}
	unsigned int listed = 0;
	for (unsigned int i = 1; i < count; i++) {
		const struct elf32_shdr *s = &sechdrs[i];
		if (!listed_section(s))
			continue;
		// Steps for every listed section, before the type is looked at, to stay level with the
		// order module_section_files_add used. With .text, an unallocated section and a note, the
		// note is the second listed one and takes attrs[1].
		const char *name = sf->attrs[listed++].name;
		if (s->sh_type != SHT_NOTE)
			continue;
		struct bin_attribute *b = &nf->attrs[nf->notes];
		b->attr.name = name;
		b->attr.owner = mod;
		b->attr.mode = 0444;
		b->size = s->sh_size;
		// Points at the note in the module's own memory, not at a copy: sh_addr must already be
		// the final address, and the file must be removed before that memory is freed.
		b->private_data = (void *)(unsigned long)s->sh_addr;
		b->read = module_note_read;
		if (sysfs_create_bin_file(nf->dir, b)) {
			notes_files_remove(mod);
			return;
		}
		// Raised only after the file exists, so the failure path above does not try to remove the
		// one that was refused.
		nf->notes++;
	}
}

void module_section_files_add(struct module *mod, const struct elf32_shdr *sechdrs, unsigned int count,
			      const char *secstrings)
{
	// Returns nothing: when memory or sysfs fails, the module just has no "sections" directory,
	// and no "notes" either.
	unsigned int n = 0;
	for (unsigned int i = 1; i < count; i++)
		if (listed_section(&sechdrs[i]))
			n++;
	// Offset of the pointer array behind the files. For n = 3 the block holds three files and then
	// four pointers, the last left null to end the group's list.
	size_t head = sizeof(struct module_section_files) + n * sizeof(struct module_sect_attr);
	auto *sf = (struct module_section_files *)kzalloc(head + (n + 1) * sizeof(struct attribute *), GFP_KERNEL);
	if (!sf)
		return;
	auto **attrs = (struct attribute **)((char *)sf + head);
	for (unsigned int i = 1; i < count; i++) {
		const struct elf32_shdr *s = &sechdrs[i];
		if (!listed_section(s))
			continue;
		struct module_sect_attr *a = &sf->attrs[sf->nsections];
		a->name = dup(secstrings + s->sh_name);
		if (!a->name) {
			section_files_free(sf);
			return;
		}
		// Raised only once the name is held, so freeing on the failure path above covers just the
		// earlier names.
		sf->nsections++;
		a->address = s->sh_addr;
		a->mattr.attr.name = a->name;
		a->mattr.attr.owner = mod;
		a->mattr.attr.mode = 0444;
		a->mattr.show = show_section_address;
		attrs[sf->nsections - 1] = &a->mattr.attr;
	}
	sf->grp.name = "sections";
	sf->grp.attrs = attrs;
	if (sysfs_create_group(&mod->sysfs_object.kobj, &sf->grp)) {
		section_files_free(sf);
		return;
	}
	// Set before the notes are added, because notes_files_add takes its names from here.
	mod->section_files = sf;
	notes_files_add(mod, sechdrs, count);
}

void module_sysfs_object_drop(struct module *mod)
{
	kobject_put(&mod->sysfs_object.kobj);
}

void module_sysfs_remove(struct module *mod)
{
	// The order matters: notes borrow the section names, the information files read the version
	// strings, and the directories sit under the module's own kobject. Each user goes before what
	// it uses, and the module's kobject is dropped last.
	notes_files_remove(mod);
	if (mod->section_files) {
		sysfs_remove_group(&mod->sysfs_object.kobj, &mod->section_files->grp);
		section_files_free(mod->section_files);
		mod->section_files = nullptr;
	}
	module_info_files_remove(mod);
	module_info_attributes_free(mod);
	module_param_dir_remove(mod);
	kobject_put(mod->sysfs_object.drivers_dir);
	kobject_put(mod->holders_directory);
	mod->holders_directory = nullptr;
	module_sysfs_object_drop(mod);
}

void module_holder_link_add(struct module *owner, struct module *user)
{
	// A link is only a view of the dependency: the load goes on without it.
	if (owner->holders_directory && sysfs_create_link(owner->holders_directory, &user->sysfs_object.kobj, user->name))
		printk(KERN_WARNING "%s: no holders link for %s\n", owner->name, user->name);
}

void module_holder_link_remove(struct module *owner, struct module *user)
{
	// The pointer is null before populate and after removal; there is then no directory to take a
	// link from.
	if (owner->holders_directory)
		sysfs_remove_link(owner->holders_directory, user->name);
}
}
