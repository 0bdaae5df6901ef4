// Until the SysRq operations land: a request from the serial console's
// break window or from loadable code runs nothing.
#include <orvane/sysrq.h>

extern "C" void handle_sysrq(int, struct tty *) {}
