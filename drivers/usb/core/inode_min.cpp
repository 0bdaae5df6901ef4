// drivers/usb/core/inode_min.cpp: until the usbfs filesystem exists there
// is no "devices" file whose times could be refreshed. The change that
// lands drivers/usb/core/inode.cpp deletes this file.
#include "usb_core.h"

extern "C" void usbfs_update_special(void) {}
