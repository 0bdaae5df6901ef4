// include/orvane/vt.h: the virtual consoles. Optional: a weak reference
// that reads null in an image without terminals.
#pragma once
#include <orvane/compiler.h>

extern "C" {
__weak void vt_screen_unblank(void);
}
