// The start-up command line and the early option pass as the boot needs
// them before the full option passes exist: "mem=" and "memblock=" are
// handed on by name, and every early entry of the boot option table gets
// the value of a word that names it. Both are weak, so the option passes
// of the start-up sequence replace them.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/string.h>
#include <orvane/memblock.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <asm/prom.h>

extern "C" {

__weak char boot_cmdline[COMMAND_LINE_SIZE];

// Calls every early handler named word with the value (null for a bare
// word); a handler's complaint is reported, and the word passes on anyway.
__weak int early_option_dispatch(char *word, char *val)
{
#ifdef ORVANE_TARGET
	for (const struct boot_option *p = __setup_start; p < __setup_end; p++)
		if (p->early && strcmp(word, p->name) == 0 && p->setup_func(val) != 0)
			printk(KERN_WARNING "Malformed early option '%s'\n", word);
#else
	(void)word;
	(void)val;
#endif
	return 0;
}

// Hands the options the early scan needs now, and the early table's, on.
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
		if (!*word)
			continue;
		// The first "=" past the word's start splits name and value.
		char *val = strchr(word + 1, '=');
		if (val)
			*val++ = 0;
		early_option_dispatch(word, val);
	}
}

}
