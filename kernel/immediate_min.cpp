// Immediate values without patching: every site keeps the value it was
// built with.
#include <orvane/immediate.h>
#include <orvane/types.h>
#include <orvane/string.h>

extern "C" {
void core_imv_update(void) {}
void imv_mark_boot_complete(void) {}
void imv_drop_init_text_refs(void *, void *) {}

// Entries are 9 packed bytes: variable, site (0 once dropped), size.
void imv_drop_module_init_refs(void *first, void *end, void *area, unsigned long size)
{
	for (u8 *e = (u8 *)first; e + 9 <= (u8 *)end; e += 9) {
		u32 site;
		memcpy(&site, e + 4, 4);
		if (site - (unsigned long)area < size) {
			site = 0;
			memcpy(e + 4, &site, 4);
		}
	}
}
}
