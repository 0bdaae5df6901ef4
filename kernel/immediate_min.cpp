// Immediate values without patching: every site keeps the value it was
// built with.
#include <orvane/immediate.h>

extern "C" {
void core_imv_update(void) {}
void imv_mark_boot_complete(void) {}
void imv_drop_init_text_refs(void *, void *) {}
}
