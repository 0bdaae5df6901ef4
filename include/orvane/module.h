// include/orvane/module.h: the loadable-module record. Only the fields the
// bug and exception tables use exist so far; the loader adds the rest.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

extern "C" {
struct bug_entry;
struct exception_table_entry;

struct module {
	char name[56];
	void *module_init;      // init code, freed after the init call
	u32 init_text_size;
	struct list_head bug_list;
	struct bug_entry *bug_table;
	u32 num_bugs;
	struct exception_table_entry *extable;
	u32 num_exentries;
};

// Pins a module unless it is going away; a null module (built in) always
// succeeds.
bool try_module_get(struct module *mod);
void module_put(struct module *mod);
// Lists the loaded modules in an oops report.
void oops_list_modules(void);
}
