// include/orvane/immediate.h: immediate values, constants patched into the
// instruction stream. A variable read with imv_read has one table entry
// per reading site; after changing it, the owner runs core_imv_update and
// module_imv_update so every site carries the new value.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/immediate.h>
// module_mutex, which the module pass runs under.
#include <orvane/module.h>

extern "C" {
struct mutex;
struct notifier;

// Set once the boot is far enough that a failed patch must be reported.
extern int imv_boot_complete;
// Serialises patch passes (and the dropping of sites).
extern struct mutex imv_mutex;
// Held around every single change of kernel text.
extern struct mutex text_mutex;

// Patches every entry of [first, end) whose site is still there. Process
// context only: it takes mutexes.
void imv_update_range(struct __imv *first, struct __imv *end);
// Patches the kernel image's own table.
void core_imv_update(void);
// Patches the tables of the modules without taint bits.
void _module_imv_update(void) REQUIRES(module_mutex);
void module_imv_update(void);
// From here on a failed patch prints a warning.
void imv_mark_boot_complete(void);
// Forgets the kernel's sites in the boot-only area [start, end), which is
// being released.
void imv_drop_init_text_refs(void *start, void *end);
// Forgets the sites of a module's table [first, end) that lie in its init
// area [area, area + size), which is being freed.
void imv_drop_module_init_refs(struct __imv *first, struct __imv *end, void *area, unsigned long size);
// Module notifier: a coming module (event 1) is patched before its
// constructors and init run. Always 0.
int imv_module_notifier(struct notifier *nb, unsigned long event, void *data);
}
