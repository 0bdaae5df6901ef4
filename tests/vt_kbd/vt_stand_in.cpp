/*
 * Supplies the globals and functions that the keyboard and character-map code links against, and
 * records each request in `stand_in` instead of acting on it. The `extern "C"` block keeps the
 * names unmangled, which the `__wrap_` functions need to match the linker's `--wrap` symbols.
 * Nothing here clears the log, so counts carry over until a test resets them. Console records come
 * from the heap and are reached through `vc_cons`, from creation until they are dropped.
 */
#include "vt_stand_in.h"
#include <cstdlib>
#include <orvane/interrupt.h>
#include <orvane/tty_flip.h>
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>

vt_stand_in_log stand_in;

extern "C" {

struct vc_slot vc_cons[MAX_NR_CONSOLES];
int fg_console;
int default_utf8 = 1;
int vt_poke_pending;
int vt_wanted_console = -1;
int vt_last_console;

int vt_request_switch(int console)
{
	stand_in.switches.push_back(console);
	return 0;
}
void vt_scroll_forward(struct vc_record *, int lines) { stand_in.scrolls.push_back(lines ? lines : 1000); }
void vt_scroll_back(struct vc_record *, int lines) { stand_in.scrolls.push_back(lines ? -lines : -1000); }
void vt_schedule_work(void) { stand_in.work++; }

int __wrap_tty_insert_flip_string_flags(struct tty *, const unsigned char *chars, const char *flags, size_t size)
{
	stand_in.bytes.append((const char *)chars, size);
	stand_in.flags.append(flags, size);
	return (int)size;
}
void __wrap_tty_flip_buffer_push(struct tty *) { stand_in.pushes++; }
int __wrap_tty_chars_in_buffer(struct tty *) { return stand_in.chars_in_buffer; }
void __wrap_ctrl_alt_del_request(void) { stand_in.reboots++; }
// The LED tasklet is run by the tests themselves (kbd_led_work).
void __wrap___tasklet_schedule(struct tasklet *t) { t->state = 0; stand_in.led_updates++; }
void __wrap_mem_summary_print(void) { stand_in.dumps++; }
void __wrap_task_state_dump_filtered(long) { stand_in.dumps++; }
void __wrap_stop_tty(struct tty *tty) { tty->stopped = 1; }
void __wrap_start_tty(struct tty *tty) { tty->stopped = 0; }

}

struct vc_record *vt_stand_in_console(unsigned n)
{
	auto *vc = static_cast<struct vc_record *>(calloc(1, sizeof(struct vc_record)));
	auto *tty = static_cast<struct tty *>(calloc(1, sizeof(struct tty)));
	auto *termios = static_cast<struct termios *>(calloc(1, sizeof(struct termios)));
	termios->c_lflag = ECHO;
	tty->termios = termios;
	vc->number = (u16)n;
	vc->tty = tty;
	// Points into the record itself, so a record must not be copied or moved.
	vc->unimap_loc = &vc->unimap;
	vc_cons[n].d = vc;
	return vc;
}

void vt_stand_in_drop(unsigned n)
{
	struct vc_record *vc = vc_cons[n].d;
	// An empty slot is accepted, so a teardown can loop over all slots.
	if (!vc)
		return;
	// Needs the record intact, so it comes before the frees.
	unimap_free(vc);
	vc_cons[n].d = nullptr;
	free(vc->tty->termios);
	free(vc->tty);
	free(vc);
}
