// What the keyboard reaches beyond the consoles: nothing of it runs here.
#include "kheaders_prep.h"
#include <orvane/interrupt.h>

extern "C" {
void __wrap_ctrl_alt_del_request(void) {}
void __wrap_mem_summary_print(void) {}
void __wrap_task_state_dump_filtered(long) {}
// The LED tasklet: taken as run at once.
void __wrap___tasklet_schedule(struct tasklet *t) { t->state = 0; }
}
