// Host stand-in for the fork copy of user page tables, for programs that
// do not link memory management's fault layer: nothing is copied, the
// child refills its pages by faults.
#include "kheaders_prep.h"
#include <orvane/mm.h>

extern "C" int fork_copy_page_tables(struct mm_struct *, struct mm_struct *, struct vm_area_struct *) { return 0; }
extern "C" int fork_copy_address_tables(struct mm_struct *, struct mm_struct *, unsigned long) { return 0; }
