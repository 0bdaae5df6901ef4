// The host's boot-option table: each record registers itself from a
// constructor (asm/sections.h), in link order, as the board's link lays
// out ".init.setup".
#include <orvane/startup.h>
#include <orvane/bug.h>

namespace {
constexpr unsigned int BOOT_OPTION_HOST_MAX = 256;
const struct boot_option *boot_option_host_table[BOOT_OPTION_HOST_MAX];
unsigned int boot_option_host_count;
} // namespace

extern "C" {
void boot_option_host_register(const struct boot_option *opt)
{
	BUG_ON(boot_option_host_count == BOOT_OPTION_HOST_MAX);
	boot_option_host_table[boot_option_host_count++] = opt;
}
unsigned int boot_option_count(void) { return boot_option_host_count; }
const struct boot_option *boot_option_at(unsigned int i) { return boot_option_host_table[i]; }
}
