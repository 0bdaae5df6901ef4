// include/orvane/reboot.h: what the system does on the reboot key.
#pragma once

extern "C" {
struct pid;

// The process told about ctrl-alt-del.
extern struct pid *cad_pid;
}
