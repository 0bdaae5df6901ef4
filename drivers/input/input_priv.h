// drivers/input/input_priv.h: what the input core's files share: the
// global lists and their lock, the change counter of /proc pollers, the
// device type and the printing of bitmaps and aliases.
#pragma once
#include <orvane/input.h>
#include <orvane/wait.h>

extern "C" {

extern struct mutex input_mutex;
extern struct list_head input_dev_list;
extern struct list_head input_handler_list;
extern struct input_handler *input_table[INPUT_HANDLER_SLOTS];
extern unsigned int input_devices_state;
extern struct waitqueue_head input_devices_poll_wait;
extern const struct device_kind input_dev_type;
// The device type's release: the last reference to an input_dev is gone.
void input_dev_release(struct device *device);

// Bumps the change counter and wakes the pollers of /proc/bus/input/devices.
void input_wakeup_procfs_readers(void);
int input_proc_init(void);
void input_proc_exit(void);

// The bitmap of max + 1 codes as hexadecimal words, highest first, leading
// zero words left out ("0" when empty); snprintf's return convention.
int input_print_bitmap(char *buf, int size, const u32 *bitmap, u32 max);
// "input:b%04Xv...-e...k...": snprintf's return convention.
int input_print_modalias(char *buf, int size, const struct input_dev *dev);
}
