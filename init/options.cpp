// The boot command line: the early option pass, the words the normal pass
// leaves over (boot options by prefix, then the first program's arguments
// and environment), and this file's own options.
#include <orvane/startup.h>
#include <orvane/moduleparam.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

char boot_cmdline[COMMAND_LINE_SIZE];
char early_cmdline_scratch[COMMAND_LINE_SIZE];
char *saved_cmdline;
char *static_cmdline;

const char *init_argv[MAX_INIT_ARGS + 2] = {"init"};
const char *init_envp[INIT_ENVP_FIXED + MAX_INIT_ENVS + 1] = {"HOME=/", "TERM=orvane"};
const char *rdinit_command = "/init";
const char *init_command;
const char *deferred_panic_message;
const char *deferred_panic_param;

int reset_devices;
EXPORT_SYMBOL(reset_devices);
int initcall_debug;
module_param_named(initcall_debug, "initcall_debug", initcall_debug, bool, 0644);

int early_option_dispatch(char *param, char *val)
{
	// "console" also goes to "earlycon": the word is tested once, not
	// once an option.
	const bool console = str_equal(param, "console");
	for (unsigned int i = 0, n = boot_option_count(); i < n; i++) {
		const struct boot_option *p = boot_option_at(i);
		if ((p->early && str_equal(param, p->name)) || (console && str_equal(p->name, "earlycon"))) {
			if (p->setup_func(val) != 0)
				printk(KERN_WARNING "Malformed early option '%pE'\n", param);
		}
	}
	return 0; // the word passes on to the normal pass as well
}

bool early_params_done;

void early_params_once(void)
{
	if (early_params_done)
		return;
	early_params_done = true;
	strlcpy(early_cmdline_scratch, boot_cmdline, COMMAND_LINE_SIZE);
	parse_args("early options", early_cmdline_scratch, nullptr, 0, early_option_dispatch);
}

// Boot options by prefix: 1 when one consumed the word.
static int boot_option_checksetup(char *line)
{
	bool had_early = false;
	for (unsigned int i = 0; i < boot_option_count(); i++) {
		const struct boot_option *p = boot_option_at(i);
		size_t n = strlen(p->name);
		if (strncmp(line, p->name, n) != 0)
			continue;
		if (p->early) {
			// Handled by the early pass, when the word is the option.
			if (line[n] == '\0' || line[n] == '=')
				had_early = true;
		} else if (!p->setup_func) {
			printk(KERN_WARNING "Parameter %s is obsolete, ignored\n", p->name);
			return 1;
		} else if (p->setup_func(line + n)) {
			return 1;
		}
	}
	return had_early;
}

int boot_option_fallback(char *param, char *val)
{
	// Put the word back together: "name=value", with a value that lost an
	// opening quote moved back over it.
	if (val) {
		size_t n = strlen(param);
		if (val == param + n + 1) {
			val[-1] = '=';
		} else if (val == param + n + 2) {
			val[-2] = '=';
			memmove(val - 1, val, strlen(val) + 1);
			val--;
		} else {
			BUG();
		}
	}
	if (boot_option_checksetup(param))
		return 0;
	// A module's parameter, for a module that is not here.
	char *dot = strchr(param, '.');
	if (dot && (!val || dot < val))
		return 0;
	if (deferred_panic_message)
		return 0;

	if (val) {
		size_t name_len = (size_t)(val - param); // with the "="
		unsigned int i;
		for (i = 0; init_envp[i]; i++)
			if (strncmp(param, init_envp[i], name_len) == 0)
				break;
		if (!init_envp[i] && i == INIT_ENVP_FIXED + MAX_INIT_ENVS) {
			deferred_panic_message = "Too many boot env vars at `%pE'";
			deferred_panic_param = param;
			return 0;
		}
		init_envp[i] = param;
	} else {
		unsigned int i;
		for (i = 0; init_argv[i]; i++)
			;
		if (i == MAX_INIT_ARGS + 1) {
			deferred_panic_message = "Too many boot init vars at `%pE'";
			deferred_panic_param = param;
			return 0;
		}
		init_argv[i] = param;
	}
	return 0;
}

static void init_argv_clear_words(void)
{
	for (unsigned int i = 1; i < MAX_INIT_ARGS + 2; i++)
		init_argv[i] = nullptr;
}

static int init_option(char *str)
{
	init_command = str;
	init_argv_clear_words();
	return 1;
}
__setup("init=", init_option);

static int rdinit_option(char *str)
{
	rdinit_command = str;
	init_argv_clear_words();
	return 1;
}
__setup("rdinit=", rdinit_option);

static int reset_devices_option(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", reset_devices_option);

static int debug_kernel(char *)
{
	console_loglevel = 10;
	return 0;
}
early_param("debug", debug_kernel);

}
