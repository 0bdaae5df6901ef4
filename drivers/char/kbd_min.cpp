// drivers/char/kbd_min.cpp: the keyboard state and character maps the
// consoles need before the keyboard and the maps are in: no keyboard, no
// Unicode maps.
#include <orvane/kbd_kern.h>

extern "C" {
struct kbd_state kbd_table[MAX_NR_CONSOLES];

void kbd_schedule_leds(void) {}

int kbd_start_up(void) { return 0; }

int con_set_default_unimap(struct vc_record *) { return 0; }

void unimap_free(struct vc_record *vc) { *vc->unimap_loc = 0; }

void unimap_init_all(void) {}
}
