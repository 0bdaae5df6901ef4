// The start-up command line and the early option pass as the boot needs
// them before the boot option tables exist: only "mem=" and "memblock="
// are handed on. Both are weak, so the option passes of the start-up
// sequence replace them.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/string.h>
#include <orvane/memblock.h>
#include <asm/prom.h>

extern "C" {

__weak char boot_cmdline[COMMAND_LINE_SIZE];

// Hands the two options the early scan needs now to their handlers.
__weak void early_params_once(void)
{
	static char scratch[COMMAND_LINE_SIZE];
	size_t n = strnlen(boot_cmdline, sizeof(scratch) - 1);
	memcpy(scratch, boot_cmdline, n);
	scratch[n] = 0;
	char *p = scratch;
	while (*p) {
		while (*p == ' ')
			p++;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = 0;
		if (strncmp(word, "mem=", 4) == 0)
			mem_option(word + 4);
		else if (strncmp(word, "memblock=", 9) == 0)
			memblock_option(word + 9);
	}
}

}
