// tty_boot.h: what the terminal programs boot once before their first
// line opens: the VFS of the path-walk tests (with the character-device
// map and sysfs), the driver model and the "tty" class the lines'
// devices belong to.
#pragma once

void tty_test_boot();
