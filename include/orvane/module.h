// include/orvane/module.h: loadable modules. A module is a relocatable
// object whose ".gnu.linkonce.this_module" section holds its record below;
// the object and the kernel are built from this one declaration, so they
// agree on its layout.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/compiler.h>
#include <orvane/export.h>
#include <orvane/moduleparam.h>
// __MODULE_PLT_SECTIONS: the architecture's stub sections of a module object.
#include <asm/module.h>
#include <orvane/syscalls.h>

extern "C" {
struct bug_entry;
struct exception_table_entry;
struct module_param_entry;
struct elf32_sym;
struct task_struct;
struct mutex;
struct notifier;
struct module_notes_files;
struct module_section_files;

#define MODULE_STATE_LIVE 0u
#define MODULE_STATE_COMING 1u
#define MODULE_STATE_GOING 2u
#define MODULE_NAME_LEN 60
// The module came from the staging tree (letter C).
#define MODULE_TAINT_STAGING 0x400u

struct module {
	u32 state;
	struct list_head list_link;
	char name[MODULE_NAME_LEN];
	struct module_kobj sysfs_object; // /sys/module/NAME
	struct module_attribute *info_attributes; // the files made, ended by one without a name
	const char *version;
	const char *srcversion;
	struct kobject *holders_directory;
	const struct exported_symbol *exports;
	const u32 *export_checksums;
	u32 export_count;
	const struct module_param_entry *params;
	u32 param_count;
	u32 fixup_count;
	struct exception_table_entry *fixups;
	int (*init_fn)(void);
	void *init_area;
	void *core_area;
	u32 init_area_size, core_area_size;
	u32 init_text_length, core_text_length;
	u32 core_branch_table_index, init_branch_table_index;
	u32 taint_bits;
	u32 assert_site_count;
	struct list_head assert_site_link;
	struct bug_entry *assert_sites;
	struct elf32_sym *symbols, *core_symbols;
	u32 symbol_count, core_symbol_count;
	char *symbol_names, *core_symbol_names;
	struct module_notes_files *notes_files;
	struct module_section_files *section_files;
	void *percpu_area;
	char *param_string;
	void *imv_entries; // 9-byte packed immediate-value entries ("__imv")
	u32 imv_count;
	struct list_head users; // module_use_link records of modules using this one
	struct task_struct *unload_waiter;
	void (*exit_fn)(void);
	u32 refcount;
	void (**constructors)(void);
	u32 constructor_count;
};

// One dependency: user links against owner; kept in owner's users.
struct module_use_link {
	struct list_head link;
	struct module *user;
};

extern struct mutex module_mutex;
extern struct list_head module_list;

// Notifier events.
#define MODULE_EVENT_LIVE 0
#define MODULE_EVENT_COMING 1
#define MODULE_EVENT_GOING 2

struct module *module_load_object(const void __user *image, unsigned long length, const char __user *parameters)
	REQUIRES(module_mutex);

const struct exported_symbol *find_symbol(const char *name, struct module **owner, const u32 **checksum);
bool each_symbol(bool (*fn)(const struct exported_symbol *table, struct module *owner, unsigned int index,
			    void *data),
		 void *data);
unsigned long __symbol_get(const char *name);
void __symbol_put(const char *name);
void symbol_put_addr(void *address);
void module_layout(void);

struct module *find_module(const char *name);
unsigned int module_refcount(struct module *mod);
// Called with module_mutex held, which it keeps while the owner initialises.
int use_module(struct module *user, struct module *owner) REQUIRES(module_mutex);
void module_teardown(struct module *mod);
// Drops a reference and ends the calling thread: for a module thread whose
// code may go away once the reference does.
__attribute__((noreturn)) void __module_put_and_exit(struct module *mod, long code);
// Walks the list under the mutex; reports nothing.
void list_modules(void);
// Set once (sysctl kernel.modules_disabled): no load or unload from then on.
extern int modules_disabled;
extern char last_unloaded_module_name[MODULE_NAME_LEN + 1];
// The lowest start and highest end of any module area ever allocated.
extern unsigned long module_area_low, module_area_high;
// Widens [module_area_low, module_area_high) over a new area.
void module_area_note(const void *area, unsigned long size);
int register_module_notifier(struct notifier *nb);
int unregister_module_notifier(struct notifier *nb);

// The module whose areas (any byte, or only text) hold addr; null for none.
struct module *__module_address(unsigned long addr);
struct module *__module_text_address(unsigned long addr);
bool module_address_known(unsigned long addr);
bool module_text_address_known(unsigned long addr);
const struct exception_table_entry *module_fixup_search(unsigned long addr);

// Pins a module unless it is going away; a null module (built in) always
// succeeds.
bool try_module_get(struct module *mod);
void module_put(struct module *mod);
// Lists the loaded modules in an oops report.
void oops_list_modules(void);
// "(C+)"-style letters of a module into buf (8 bytes): empty for a live
// module without taint.
char *module_flag_letters(const struct module *mod, char *buf);

// A module's directory under /sys/module (kernel/module_sysfs.cpp).
// Made at load before the symbols are resolved; -EINVAL when module sysfs
// is not up or the name is taken. Nothing is left behind on failure.
int module_sysfs_object_create(struct module *mod);
// Gives the "version" and "srcversion" attributes their tag values.
void module_info_attributes_setup(struct module *mod, const char *(*tag)(const void *info, const char *name),
				  const void *info);
// Runs the attributes' free operations (the load failed before population).
void module_info_attributes_free(struct module *mod);
// The "holders" directory, the parameter files and the attribute files,
// then the add event; undone in reverse order on failure.
int module_sysfs_populate(struct module *mod);
// The "sections" and "notes" files over the placed sections; failures only
// leave them out.
void module_section_files_add(struct module *mod, const struct elf32_shdr *sechdrs, unsigned int count,
			      const char *secstrings);
// Everything the three above made, in tear-down order: notes, sections,
// attributes, parameters, the "drivers" and "holders" directories and the
// directory itself.
void module_sysfs_remove(struct module *mod);
// Removes only the directory object (the load failed before population).
void module_sysfs_object_drop(struct module *mod);
// The "holders" link of owner naming user.
void module_holder_link_add(struct module *owner, struct module *user);
void module_holder_link_remove(struct module *owner, struct module *user);

// The architecture's part of loading (asm/module hooks).
struct elf32_hdr;
struct elf32_shdr;
void *module_area_alloc(unsigned long size);
void module_area_free(struct module *mod, void *area);
int module_size_plt_sections(const struct elf32_hdr *hdr, struct elf32_shdr *sechdrs, const char *secstrings,
			     struct module *mod);
int module_apply_rela(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec,
		      struct module *mod);
int module_apply_rel(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec,
		     struct module *mod);
int module_arch_finish(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod);
void module_arch_release(struct module *mod);
}

// The kernel's release followed by the loader's options.
#define MODULE_VERMAGIC_TAIL " mod_unload modversions "
#define MODULE_RELEASE "0.1.0"
#define MODULE_VERMAGIC MODULE_RELEASE MODULE_VERMAGIC_TAIL

#ifdef ORVANE_MODULE
// Inside a module object: its record and its information tags.
extern "C" struct module __this_module;
#define THIS_MODULE (&__this_module)
#define __MODULE_INFO(tag, id, text) \
	static const char __modinfo_##id[] __used __section(".modinfo") __aligned(1) = tag "=" text
#define MODULE_LICENSE(text) __MODULE_INFO("license", license, text)
#define MODULE_VERSION(text) __MODULE_INFO("version", version, text)
// The record is declared above for THIS_MODULE; its definition here gives it
// the section the loader looks for.
#define MODULE_DEFINE(modname, initfn, exitfn)                                                      \
	__MODULE_PLT_SECTIONS;                                                                      \
	__MODULE_INFO("vermagic", vermagic, MODULE_VERMAGIC);                                       \
	_Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wsection\"")        \
	extern "C" struct module __this_module __section(".gnu.linkonce.this_module") __used = {  \
		.name = modname, .init_fn = initfn, .exit_fn = exitfn };                            \
	_Pragma("clang diagnostic pop")
#else
#define THIS_MODULE ((struct module *)0)
#endif
