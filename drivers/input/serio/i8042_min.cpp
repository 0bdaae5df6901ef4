// drivers/input/serio/i8042_min.cpp: until the controller driver lands: it
// owns no port, and the chip lock is a plain mutex.
#include <orvane/i8042.h>
#include <orvane/mutex.h>

static DEFINE_MUTEX(i8042_mutex);

extern "C" {
// Taken here, released by i8042_unlock_chip.
void i8042_lock_chip(void) NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&i8042_mutex); }
// Releases what i8042_lock_chip took.
void i8042_unlock_chip(void) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&i8042_mutex); }
bool i8042_check_port_owner(const struct serio *) { return false; }
}
