// The first line of a "#!" script, apart from the loader so that its tests
// need no exec.
#include <orvane/binfmts.h>
#include <orvane/errno.h>

namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
} // namespace

extern "C" int script_line_parse(char *buf, const char **interp, const char **arg)
{
	if (buf[0] != '#' || buf[1] != '!')
		return -ENOEXEC;
	buf[BINPRM_BUF_SIZE - 1] = '\0';
	char *cp = buf + 2;
	while (*cp && *cp != '\n')
		cp++;
	if (*cp == '\0')
		cp = buf + BINPRM_BUF_SIZE - 1;
	*cp = '\0';
	while (cp > buf) {
		cp--;
		if (blank(*cp))
			*cp = '\0';
		else
			break;
	}
	for (cp = buf + 2; blank(*cp); cp++)
		;
	if (*cp == '\0')
		return -ENOEXEC;
	*interp = cp;
	while (*cp && !blank(*cp))
		cp++;
	while (blank(*cp))
		*cp++ = '\0';
	*arg = *cp ? cp : nullptr;
	return 0;
}
