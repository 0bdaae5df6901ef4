// kernel/trace/ring_buffer_switch.cpp: the one switch word of all ring
// buffers. Kept apart from the buffers so that the oops path, which turns
// recording off, pulls in nothing else.
#include <orvane/ring_buffer.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

// Bit 0: on; bit 1: off for the rest of the boot.
unsigned long rb_global_state = 1ul << RB_STATE_ON_BIT;

void tracing_on(void) { set_bit(RB_STATE_ON_BIT, &rb_global_state); }
EXPORT_SYMBOL(tracing_on);

void tracing_off(void) { clear_bit(RB_STATE_ON_BIT, &rb_global_state); }
EXPORT_SYMBOL(tracing_off);

int tracing_is_on(void) { return __atomic_load_n(&rb_global_state, __ATOMIC_RELAXED) == 1; }
EXPORT_SYMBOL(tracing_is_on);

void tracing_off_for_good(void) { set_bit(RB_STATE_OFF_FOR_GOOD_BIT, &rb_global_state); }
