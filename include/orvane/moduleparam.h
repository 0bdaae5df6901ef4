// include/orvane/moduleparam.h: typed parameters set from the boot command
// line by name. Built-in code declares its entries in one table (the
// "__param" section); a bare name belongs to "kernel", "mod.name" to mod.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/kobject.h>

// The boolean variable is one byte wide (otherwise an int).
#define KPARAM_ISBOOL 2

extern "C" {
struct module_param_entry;
typedef int (*param_set_fn)(const char *val, const struct module_param_entry *kp);
typedef int (*param_get_fn)(char *buffer, const struct module_param_entry *kp);

struct module_param_entry {
	const char *name;
	u16 perm;  // sysfs mode; 0: no file
	u16 flags; // KPARAM_ISBOOL
	param_set_fn set;
	param_get_fn get;
	void *arg; // the variable, a param_string_desc or a param_array_desc
};

struct param_string_desc {
	unsigned int maxlen; // with the terminator
	char *string;
};

struct param_array_desc {
	unsigned int max;
	unsigned int *num; // may be null
	param_set_fn set;
	param_get_fn get;
	unsigned int elemsize;
	void *elem;
};

// Parses args in place: every word "name" or "name=value" goes to the
// entry of that name (a dash in the word matches an underscore), others to
// unknown (may be null). name labels the messages. 0 or the first error.
int parse_args(const char *name, char *args, const struct module_param_entry *params, unsigned int num,
	       int (*unknown)(char *param, char *val));

// The built-in table.
const struct module_param_entry *builtin_params_start(void);
unsigned int builtin_params_count(void);

#define PARAM_SETGET(type)                                                    \
	int param_set_##type(const char *val, const struct module_param_entry *kp); \
	int param_get_##type(char *buffer, const struct module_param_entry *kp);
PARAM_SETGET(byte)
PARAM_SETGET(short)
PARAM_SETGET(ushort)
PARAM_SETGET(int)
PARAM_SETGET(uint)
PARAM_SETGET(long)
PARAM_SETGET(ulong)
PARAM_SETGET(charp)
PARAM_SETGET(bool)
PARAM_SETGET(invbool)
#undef PARAM_SETGET
int param_set_copystring(const char *val, const struct module_param_entry *kp);
int param_get_string(char *buffer, const struct module_param_entry *kp);
int param_array_set(const char *val, const struct module_param_entry *kp);
int param_array_get(char *buffer, const struct module_param_entry *kp);
}

// ---- /sys/module ----

extern "C" {
struct module;

// One file of a module's directory; show and store get the owning module
// (null for built-in code). setup, test and free serve the loader's own
// attributes.
struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *mattr, struct module *owner, char *buf);
	ssize_t (*store)(struct module_attribute *mattr, struct module *owner, const char *buf, size_t count);
	void (*setup)(struct module *mod, const char *value);
	int (*test)(struct module *mod);
	void (*free)(struct module *mod);
};

// A parameter's file.
struct param_attribute {
	struct module_attribute mattr;
	const struct module_param_entry *param;
};

// The "parameters" group of a directory: one allocation that grows once for
// each table of files added; grp.attrs is rebuilt over the records after
// each growth.
struct param_attr_group {
	unsigned int num;
	struct attribute_group grp;
	struct param_attribute attrs[];
};

// A directory of /sys/module: built-in code's have no module.
struct module_kobj {
	struct kobject kobj;
	struct module *mod;
	struct kobject *drivers_dir; // made by driver registration
	struct param_attr_group *mp;
};

// The "module" kset; module sysfs entries are made only once it is set.
extern struct kset *module_kset;
extern int module_sysfs_initialized;
// The type of every object of the module kset.
extern struct ktype module_ktype;

ssize_t param_sysfs_show(struct module_attribute *mattr, struct module *owner, char *buf);
ssize_t param_sysfs_store(struct module_attribute *mattr, struct module *owner, const char *buf, size_t count);
ssize_t module_kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf);
ssize_t module_kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
int module_kset_filter(struct kset *kset, struct kobject *kobj);

// The loader's hooks. The module's directory is the module_kobj of its
// name in module_kset (made with module_ktype before this is called):
// create adds a file for each parameter with a nonzero perm under
// "parameters" (0 or an error, nothing left behind), remove takes the
// group away and frees it; destroy frees what parsing kept (nothing).
int module_param_dir_create(struct module *mod, const struct module_param_entry *params, unsigned int count);
void module_param_dir_remove(struct module *mod);
void module_params_destroy(const struct module_param_entry *params, unsigned int count);

// Start-up: the kset and the directories of the built-in parameters.
int param_sysfs_boot_init(void);
// The files of built-in parameters params[0..count) in their directories
// (made as needed): the same as adding them one by one, each with its
// event.
int param_sysfs_builtin_add(const struct module_param_entry *params, unsigned int count);
}

#define __module_param_call(id, namestr, setfn, getfn, argp, mode, fl)                            \
	static const struct module_param_entry __param_##id __used __section("__param") __aligned(4) = \
		{ namestr, (u16)(mode), (u16)(fl), setfn, getfn, (void *)(argp) }

// An entry named namestr for the variable var of the given type (byte,
// short, ushort, int, uint, long, ulong, charp, bool, invbool).
#define module_param_named(id, namestr, var, type, mode)                                   \
	__module_param_call(id, namestr, param_set_##type, param_get_##type, &(var), mode, \
			    sizeof(var) == 1 ? KPARAM_ISBOOL : 0)
