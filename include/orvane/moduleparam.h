// include/orvane/moduleparam.h: typed parameters set from the boot command
// line by name. Built-in code declares its entries in one table (the
// "__param" section); a bare name belongs to "kernel", "mod.name" to mod.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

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

#define __module_param_call(id, namestr, setfn, getfn, argp, mode, fl)                            \
	static const struct module_param_entry __param_##id __used __section("__param") __aligned(4) = \
		{ namestr, (u16)(mode), (u16)(fl), setfn, getfn, (void *)(argp) }

// An entry named namestr for the variable var of the given type (byte,
// short, ushort, int, uint, long, ulong, charp, bool, invbool).
#define module_param_named(id, namestr, var, type, mode)                                   \
	__module_param_call(id, namestr, param_set_##type, param_get_##type, &(var), mode, \
			    sizeof(var) == 1 ? KPARAM_ISBOOL : 0)
