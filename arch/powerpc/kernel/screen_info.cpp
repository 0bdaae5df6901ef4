// orvane:host-build
// The boot-time screen description the text consoles start from. The
// boards have no firmware that sets a video mode: this is what a PC's would
// leave, an 80x25 colour text screen with the cursor below it.
#include <orvane/vgacon.h>

extern "C" {
struct screen_info boot_screen_info = {0, 25, 0, 80, 0, 25, 1, 16};
}
