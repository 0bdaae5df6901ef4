// Host stand-in for the randomisation switch of new programs (mm/memory.cpp,
// sysctl "randomize_va_space"), for programs that do not link the fault
// code: only the variable, as the kernel starts with it.
#include <orvane/mm.h>

extern "C" {
int randomize_va_space = 2;
}
