// No dirty-page accounting: nothing is written back.
#include <orvane/writeback.h>

extern "C" void writeback_accounting_init(void) {}
