// Boot and module parameters: the command-line word parser and the typed
// setters and getters of parameter entries.
#include <orvane/moduleparam.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/irqflags.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>

extern "C" {

// The linker gathers the built-in entries; with none the bounds are null.
extern const struct module_param_entry __start___param[] __attribute__((weak));
extern const struct module_param_entry __stop___param[] __attribute__((weak));

const struct module_param_entry *builtin_params_start(void) { return __start___param; }
unsigned int builtin_params_count(void)
{
	// Subtracting the two bounds gives a number of entries, not bytes. The null test yields zero
	// when nothing was gathered, so callers can loop without checking the start pointer.
	return __start___param ? (unsigned int)(__stop___param - __start___param) : 0;
}

// A dash in the given name matches an underscore in the entry's.
static bool param_name_eq(const char *given, const char *entry)
{
	// The folding works one way: given "a-b" matches entry "a_b", but given "a_b" does not match
	// entry "a-b". A shorter name on either side differs at its terminator, so neither string is
	// read past its end.
	for (;; given++, entry++) {
		char g = *given == '-' && *entry == '_' ? '_' : *given;
		if (g != *entry)
			return false;
		if (!g)
			return true;
	}
}

static int parse_one(char *param, char *val, const struct module_param_entry *params, unsigned int num,
		     int (*unknown)(char *param, char *val))
{
	// The first entry whose name matches decides, and its setter's result goes back unchanged. The
	// unknown handler is asked only when no entry matched.
	for (unsigned int i = 0; i < num; i++)
		if (param_name_eq(param, params[i].name))
			return params[i].set(val, &params[i]);
	if (unknown)
		return unknown(param, val);
	return -ENOENT;
}

static char *skip_blanks(char *s)
{
	while (isspace((unsigned char)*s))
		s++;
	return s;
}

// Cuts the next word off args: the name, and the value after the first
// "=" past the word's start (quotes around the value or the whole word
// dropped; spaces inside quotes do not end the word).
static char *next_arg(char *args, char **param, char **val)
{
	// Zero in equals means that no "=" was seen, so one at index 0 stays part of the name.
	// Example: in a="b c" d, equals is 1, the quotes at 2 and 6 protect the blank at 4, and the
	// scan stops at 7. The value becomes b c and the next word starts at 8.
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;
	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace((unsigned char)args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		// The word is split in place by writing zeros into args, so the text must be writable, and
		// name and value point into it.
		args[equals] = 0;
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = 0;
		}
		if (quoted && args[i - 1] == '"')
			args[i - 1] = 0;
	}
	char *next;
	// Only a blank is overwritten and stepped over. At the end of the text, next stays on the
	// terminator, which ends the caller's loop.
	if (args[i]) {
		args[i] = 0;
		next = args + i + 1;
	} else {
		next = args + i;
	}
	return skip_blanks(next);
}

int parse_args(const char *name, char *args, const struct module_param_entry *params, unsigned int num,
	       int (*unknown)(char *param, char *val))
{
	args = skip_blanks(args);
	// Setters run as each word is cut, so an error leaves the earlier parameters set and the later
	// words unread.
	while (*args) {
		char *param, *val;
		// Sampled anew for each word, so the warning names the very option whose setter turned
		// interrupts on. They are not turned off again.
		bool irq_was_disabled = irqs_disabled();
		args = next_arg(args, &param, &val);
		int ret = parse_one(param, val, params, num, unknown);
		if (irq_was_disabled && !irqs_disabled())
			printk(KERN_WARNING "parse_args(): option '%pE' enabled irq's!\n", param);
		switch (ret) {
		case 0:
			break;
		// A setter or handler that itself returns -ENOENT is reported as an unknown parameter too.
		case -ENOENT:
			printk(KERN_ERR "%s: Unknown parameter `%pE'\n", name, param);
			return ret;
		case -ENOSPC:
			printk(KERN_ERR "%s: `%pE' too large for parameter `%pE'\n", name, val ? val : "", param);
			return ret;
		// Any other nonzero result ends the parse, positive ones included.
		default:
			printk(KERN_ERR "%s: `%pE' invalid for parameter `%pE'\n", name, val ? val : "", param);
			return ret;
		}
	}
	return 0;
}

// ---- numbers ----

}

template <typename T> static int set_unsigned(const char *val, const struct module_param_entry *kp, unsigned long max)
{
	unsigned long l;
	// The range is tested before the cast narrows the number: 300 for a u8 is refused instead of
	// being stored as 44. On failure the variable keeps its old value.
	if (!val || strict_strtoul(val, 0, &l) || l > max)
		return -EINVAL;
	*(T *)kp->arg = (T)l;
	return 0;
}

template <typename T> static int set_signed(const char *val, const struct module_param_entry *kp, long min, long max)
{
	long l;
	if (!val || strict_strtol(val, 0, &l) || l < min || l > max)
		return -EINVAL;
	*(T *)kp->arg = (T)l;
	return 0;
}

extern "C" {

int param_set_byte(const char *val, const struct module_param_entry *kp) { return set_unsigned<u8>(val, kp, 0xff); }
int param_get_byte(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%c", *(u8 *)kp->arg); }
int param_set_short(const char *val, const struct module_param_entry *kp) { return set_signed<s16>(val, kp, -32768, 32767); }
int param_get_short(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%hi", *(s16 *)kp->arg); }
int param_set_ushort(const char *val, const struct module_param_entry *kp) { return set_unsigned<u16>(val, kp, 0xffff); }
int param_get_ushort(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%hu", *(u16 *)kp->arg); }
int param_set_int(const char *val, const struct module_param_entry *kp)
{
	// The lowest int is written as a subtraction because 2147483648 does not fit a 32-bit long.
	return set_signed<int>(val, kp, -2147483647L - 1, 2147483647L);
}
int param_get_int(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%i", *(int *)kp->arg); }
int param_set_uint(const char *val, const struct module_param_entry *kp) { return set_unsigned<unsigned int>(val, kp, 0xffffffffUL); }
int param_get_uint(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%u", *(unsigned int *)kp->arg); }
int param_set_long(const char *val, const struct module_param_entry *kp)
{
	// All bits but the top one make the largest long; its negative minus one is the smallest,
	// reached without overflow.
	return set_signed<long>(val, kp, (long)(~0UL >> 1) * -1 - 1, (long)(~0UL >> 1));
}
int param_get_long(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%li", *(long *)kp->arg); }
int param_set_ulong(const char *val, const struct module_param_entry *kp) { return set_unsigned<unsigned long>(val, kp, ~0UL); }
int param_get_ulong(char *buffer, const struct module_param_entry *kp) { return sprintf(buffer, "%lu", *(unsigned long *)kp->arg); }

EXPORT_SYMBOL(param_set_byte);
EXPORT_SYMBOL(param_get_byte);
EXPORT_SYMBOL(param_set_short);
EXPORT_SYMBOL(param_get_short);
EXPORT_SYMBOL(param_set_ushort);
EXPORT_SYMBOL(param_get_ushort);
EXPORT_SYMBOL(param_set_int);
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_set_uint);
EXPORT_SYMBOL(param_get_uint);
EXPORT_SYMBOL(param_set_long);
EXPORT_SYMBOL(param_get_long);
EXPORT_SYMBOL(param_set_ulong);
EXPORT_SYMBOL(param_get_ulong);

// ---- strings ----

#define CHARP_MAX 1024

int param_set_charp(const char *val, const struct module_param_entry *kp)
{
	if (!val) {
		printk(KERN_ERR "%s: string parameter expected\n", kp->name);
		return -EINVAL;
	}
	// The limit leaves out the terminator: 1024 characters pass, 1025 do not. parse_args has its
	// own message for -ENOSPC.
	if (strlen(val) > CHARP_MAX) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	// Before the slab allocator the text stays where it is, in the command
	// line. The previous string is not freed: it may be such a text.
	if (!slab_ready()) {
		*(const char **)kp->arg = val;
		return 0;
	}
	size_t n = strlen(val) + 1;
	char *copy = (char *)kmalloc(n, GFP_KERNEL);
	// The old string is still in place here, since the pointer is replaced only after the copy is
	// complete.
	if (!copy)
		return -ENOMEM;
	memcpy(copy, val, n);
	*(const char **)kp->arg = copy;
	return 0;
}
EXPORT_SYMBOL(param_set_charp);

int param_get_charp(char *buffer, const struct module_param_entry *kp)
{
	const char *s = *(const char **)kp->arg;
	return sprintf(buffer, "%s", s ? s : "(null)");
}
EXPORT_SYMBOL(param_get_charp);

int param_set_copystring(const char *val, const struct module_param_entry *kp)
{
	const struct param_string_desc *kps = (const struct param_string_desc *)kp->arg;
	if (!val) {
		printk(KERN_ERR "%s: missing param set value\n", kp->name);
		return -EINVAL;
	}
	// maxlen counts the terminator, so a maxlen of 16 takes 15 characters. Longer text is refused
	// whole, not cut, which is what lets the strcpy below fit.
	if (strlen(val) + 1 > kps->maxlen) {
		printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}
EXPORT_SYMBOL(param_set_copystring);

int param_get_string(char *buffer, const struct module_param_entry *kp)
{
	const struct param_string_desc *kps = (const struct param_string_desc *)kp->arg;
	size_t len = strlcpy(buffer, kps->string, kps->maxlen);
	// strlcpy returns the length of the source, not of what it copied. With maxlen 16 and a source
	// of 20, the result is 15, the characters really in buffer.
	return (int)(len < kps->maxlen ? len : kps->maxlen - 1);
}
EXPORT_SYMBOL(param_get_string);

// ---- booleans ----

// 1 true, 0 false, -EINVAL neither; a bare name is true.
static int bool_of(const char *val)
{
	if (!val)
		return 1;
	// Only the first character counts: "yes" and "10" are true, "no" is false, while "on" and an
	// empty string give -EINVAL.
	switch (val[0]) {
	case 'y':
	case 'Y':
	case '1':
		return 1;
	case 'n':
	case 'N':
	case '0':
		return 0;
	}
	return -EINVAL;
}

int param_set_bool(const char *val, const struct module_param_entry *kp)
{
	int v = bool_of(val);
	if (v < 0)
		return v;
	// The flag tells how wide the variable is and must agree with its declaration; an int written
	// over a bool would spill into its neighbours.
	if (kp->flags & KPARAM_ISBOOL)
		*(bool *)kp->arg = v;
	else
		*(int *)kp->arg = v;
	return 0;
}
EXPORT_SYMBOL(param_set_bool);

int param_get_bool(char *buffer, const struct module_param_entry *kp)
{
	bool v = kp->flags & KPARAM_ISBOOL ? *(bool *)kp->arg : *(int *)kp->arg != 0;
	buffer[0] = v ? 'Y' : 'N';
	buffer[1] = 0;
	return 1;
}
EXPORT_SYMBOL(param_get_bool);

int param_set_invbool(const char *val, const struct module_param_entry *kp)
{
	int v = bool_of(val);
	if (v < 0)
		return v;
	*(bool *)kp->arg = !v;
	return 0;
}
EXPORT_SYMBOL(param_set_invbool);

int param_get_invbool(char *buffer, const struct module_param_entry *kp)
{
	// Inverted again, so a read shows what was written, not what is stored.
	buffer[0] = *(bool *)kp->arg ? 'N' : 'Y';
	buffer[1] = 0;
	return 1;
}
EXPORT_SYMBOL(param_get_invbool);

// ---- arrays ----

int param_array_set(const char *val, const struct module_param_entry *kp)
{
	const struct param_array_desc *arr = (const struct param_array_desc *)kp->arg;
	if (!val) {
		printk(KERN_ERR "%s: expects arguments\n", kp->name);
		return -EINVAL;
	}
	unsigned int scratch;
	unsigned int *num = arr->num ? arr->num : &scratch;
	*num = 0;
	// The copy hands the element setter the array's own name and flags; only arg changes from one
	// element to the next.
	struct module_param_entry elem = *kp;
	// Each element is cut at its comma in place; the comma is put back.
	char *p = (char *)val;
	for (;;) {
		// Tested before each element. With max 2, "1,2,3" stores 1 and 2, then fails, leaving both
		// stored and the count at 2.
		if (*num == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		char *comma = strchr(p, ',');
		if (comma)
			*comma = 0;
		elem.arg = (char *)arr->elem + (size_t)arr->elemsize * *num;
		int ret = arr->set(p, &elem);
		// Put back before the result is looked at, so an error message from parse_args shows the
		// whole list.
		if (comma)
			*comma = ',';
		if (ret)
			return ret;
		++*num;
		// A trailing comma does not end the list here: "1," passes an empty string to the setter
		// as a second element.
		if (!comma)
			return 0;
		p = comma + 1;
	}
}
EXPORT_SYMBOL(param_array_set);

int param_array_get(char *buffer, const struct module_param_entry *kp)
{
	const struct param_array_desc *arr = (const struct param_array_desc *)kp->arg;
	// Without a counter, all max elements are shown, whether or not they were ever set.
	unsigned int count = arr->num ? *arr->num : arr->max;
	struct module_param_entry elem = *kp;
	int off = 0;
	for (unsigned int i = 0; i < count; i++) {
		if (i)
			buffer[off++] = ',';
		elem.arg = (char *)arr->elem + (size_t)arr->elemsize * i;
		int ret = arr->get(buffer + off, &elem);
		if (ret < 0)
			return ret;
		// The next comma lands on the terminator the getter left: 7 and 8 become "7,8", with off
		// at 3.
		off += ret;
	}
	buffer[off] = 0;
	return off;
}
EXPORT_SYMBOL(param_array_get);

}
