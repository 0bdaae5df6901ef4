// No page tables of user mappings to copy at fork; address randomisation
// at its usual full setting.
#include <orvane/mm.h>

extern "C" {
int address_randomisation_level = 2;
int fork_copy_page_tables(struct mm_struct *, struct mm_struct *, struct vm_area_struct *) { return 0; }
}
