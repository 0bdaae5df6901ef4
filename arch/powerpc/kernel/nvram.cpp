// orvane:host-build
// NVRAM access forwards to the board's hooks; a board without them has none.
#include <asm/udbg.h>
#include <asm/machdep.h>
#include <orvane/export.h>

extern "C" {

unsigned char nvram_read_byte(int addr)
{
	return ppc_md.nvram_byte_read ? ppc_md.nvram_byte_read(addr) : 0xff;
}

void nvram_write_byte(unsigned char value, int addr)
{
	if (ppc_md.nvram_byte_write)
		ppc_md.nvram_byte_write(value, addr);
}

ssize_t nvram_get_size(void)
{
	return ppc_md.nvram_size_get ? ppc_md.nvram_size_get() : -1;
}

void nvram_sync(void)
{
	if (ppc_md.nvram_flush)
		ppc_md.nvram_flush();
}

}

EXPORT_SYMBOL(nvram_read_byte);
EXPORT_SYMBOL(nvram_write_byte);
EXPORT_SYMBOL(nvram_get_size);
EXPORT_SYMBOL(nvram_sync);
