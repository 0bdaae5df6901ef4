// include/orvane/immediate.h: immediate values, constants patched into the
// instruction stream.
#pragma once

extern "C" {
// Applies the pending updates to the core kernel's sites.
void core_imv_update(void);
// From here on an update may patch text that runs.
void imv_mark_boot_complete(void);
// Forgets the sites in [start, end): the init text is going away.
void imv_drop_init_text_refs(void *start, void *end);
// Forgets the sites of a module's table [first, end) that lie in its init
// area [area, area + size), which is being freed.
void imv_drop_module_init_refs(void *first, void *end, void *area, unsigned long size);
}
