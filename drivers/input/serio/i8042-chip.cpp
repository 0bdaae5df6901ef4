// What the PS/2 library reaches of the controller: the port table and the
// chip lock. Kept apart from the driver, so the library's users link
// without the controller's start-up and its platform check.
#include "i8042.h"
#include <orvane/i8042.h>
#include <orvane/export.h>

extern "C" {

DEFINE_MUTEX(i8042_mutex);
struct i8042_port i8042_ports[I8042_NUM_PORTS];

void i8042_lock_chip(void) NO_THREAD_SAFETY_ANALYSIS // released by i8042_unlock_chip, in the caller's pairing
{
	mutex_lock(&i8042_mutex);
}
EXPORT_SYMBOL(i8042_lock_chip);

void i8042_unlock_chip(void) NO_THREAD_SAFETY_ANALYSIS // taken by i8042_lock_chip
{
	mutex_unlock(&i8042_mutex);
}
EXPORT_SYMBOL(i8042_unlock_chip);

bool i8042_check_port_owner(const struct serio *port)
{
	for (int i = 0; i < I8042_NUM_PORTS; i++)
		if (i8042_ports[i].serio == port)
			return true;
	return false;
}
EXPORT_SYMBOL(i8042_check_port_owner);
}
