// The boot-option table as the link lays it out: the ".init.setup" records
// between __setup_start and __setup_end (orvane.lds).
#include <orvane/startup.h>

extern "C" {
unsigned int boot_option_count(void) { return (unsigned int)(__setup_end - __setup_start); }
const struct boot_option *boot_option_at(unsigned int i) { return &__setup_start[i]; }
}
