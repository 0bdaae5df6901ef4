// lib/argv_split.cpp: a command string split at white space into an
// allocated, null-terminated word array.
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/slab.h>
#include <orvane/export.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/random.h>
#include <orvane/softlockup.h>
#include <orvane/jiffies.h>
#include <orvane/gfp.h>

static const char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

static int count_argc(const char *s)
{
	int count = 0;
	for (s = skip_spaces(s); *s; s = skip_spaces(s)) {
		count++;
		while (*s && !isspace(*s))
			s++;
	}
	return count;
}

extern "C" {

void argv_free(char **argv)
{
	for (char **p = argv; *p; p++)
		kfree(*p);
	kfree(argv);
}
EXPORT_SYMBOL(argv_free);

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	int argc = count_argc(str);
	// Zeroed, so a partly filled array is still null-terminated for argv_free.
	char **argv = (char **)kcalloc(argc + 1, sizeof(*argv), gfp);
	if (!argv)
		return nullptr;
	char **argvp = argv;
	for (const char *s = skip_spaces(str); *s; s = skip_spaces(s)) {
		const char *start = s;
		while (*s && !isspace(*s))
			s++;
		char *word = kstrndup(start, s - start, gfp);
		if (!word) {
			argv_free(argv);
			return nullptr;
		}
		*argvp++ = word;
	}
	if (argcp)
		*argcp = argc;
	return argv;
}
EXPORT_SYMBOL(argv_split);

}
