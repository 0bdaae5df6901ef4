// The "#!" format: the first line names an interpreter and at most one
// argument; the interpreter runs with the script's path in place of the
// first argument.
#include <orvane/binfmts.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>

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

extern "C" int script_load_binary(struct binprm *bprm, struct trap_frame *regs)
{
	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;

	// The script itself is no longer needed: its interpreter reads it.
	file_allow_write(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;

	const char *i_name, *i_arg;
	int retval = script_line_parse(bprm->buf, &i_name, &i_arg);
	if (retval)
		return retval;
	char interp[BINPRM_BUF_SIZE];
	strlcpy(interp, i_name, sizeof(interp));

	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_strings_kernel(1, &bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		retval = copy_strings_kernel(1, &i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	const char *ip = interp;
	retval = copy_strings_kernel(1, &ip, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(interp, bprm);
	if (retval < 0)
		return retval;

	struct file *file = open_exec(interp);
	if (IS_ERR(file))
		return PTR_ERR(file);
	bprm->file = file;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	return search_binary_handler(bprm, regs);
}

extern "C" {
struct binfmt script_exec_format = {
	.list = LIST_HEAD_INIT(script_exec_format.list),
	.module = nullptr,
	.load_binary = script_load_binary,
	.load_library = nullptr,
	.core_dump = nullptr,
	.min_core_limit = 0,
	.maps_vdso = 0,
};
}

extern "C" int binfmt_script_init(void) { return register_binfmt(&script_exec_format); }
