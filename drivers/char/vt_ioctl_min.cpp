// drivers/char/vt_ioctl_min.cpp: the controls and screen-memory devices the
// consoles call before those are in: no controls, no vcs nodes.
#include <orvane/vt_ioctl.h>
#include <orvane/errno.h>

extern "C" {
int vt_ioctl_dispatch(struct tty *, struct file *, unsigned int, unsigned long) { return -ENOIOCTLCMD; }

void vt_event_post(unsigned int, unsigned int, unsigned int) {}

int vt_wanted_console = -1;
int vt_last_console;
struct vc_record *sel_console;

void vt_clear_selection(void) {}

int vt_request_switch(int) { return -EINVAL; }

void vt_change_console(struct vc_record *) {}

void vcs_add_nodes(unsigned) {}

void vcs_remove_nodes(unsigned) {}

int vcs_dev_init(void) { return 0; }
}
