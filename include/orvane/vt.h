// include/orvane/vt.h: the virtual consoles' unblanking, which the end of
// an oops report calls (lib/console_bust.cpp).
#pragma once

extern "C" {
void vt_screen_unblank(void);
}
