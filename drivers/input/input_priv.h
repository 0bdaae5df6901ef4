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
// Absolute codes 48..57, passed on unfiltered and not stored.
extern u64 input_abs_bypass;

// The filter every event passes, under the device's event_lock.
void input_handle_event(struct input_dev *dev, u32 type, u32 code, s32 value);
// Hands an event to the grabbing handle, or to every open handle.
void input_pass_event(struct input_dev *dev, u32 type, u32 code, s32 value);
// The first entry of the table the device matches, or null.
const struct input_device_id *input_match_device(const struct input_device_id *id, struct input_dev *dev);
// 0, or the connect's error (-ENODEV when the handler does not want it).
int input_attach_handler(struct input_dev *dev, struct input_handler *handler);
// The open of major 13: hands the file to the handler owning the minor.
int input_open_file(struct inode *inode, struct file *file);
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
