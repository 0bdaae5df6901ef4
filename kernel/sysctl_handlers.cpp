// The shared sysctl value handlers: integer and unsigned vectors as text,
// with limits and tick conversions, strings, and the binary strategies.
// Every user byte goes through the access routines, so a bad buffer is
// -EFAULT, never a fault in the kernel.
#include <orvane/sysctl.h>
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>
#include <orvane/startup.h>
#include <orvane/rcupdate.h>
#include <orvane/vmalloc.h>
#include <orvane/timer.h>
#include <orvane/completion.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

namespace {

// Moves sysctl values between user buffers and the memory that a table entry points at, as text or
// in binary form. The integer text handlers pair a number conversion with optional limits, put
// them behind the callbacks of a vec_ops, and go through vec_core, which stages and stores, and
// vec_walk, which reads or prints the text. Strings have their own path. The binary strategies
// answer to binary_walk: a negative result is an error, 0 lets the plain copy of sysctl_data
// follow, and 1 says the transfer is complete. No lock is taken here around the entry's data.
constexpr int NUM_BUF = 21; // 20 digits and the terminator

// The text walk shared by the signed and unsigned vectors. A write hands
// each parsed number to check, which gives the element's new bits or a
// negative error; the values are stored only once the whole text has
// passed, so a write with a refused value changes nothing. A read asks get
// for each element's sign and magnitude.
struct vec_ops {
	int (*check)(void *ctx, int i, bool neg, u64 magnitude, u32 *bits);
	void (*store)(void *ctx, int i, u32 bits);
	void (*get)(void *ctx, int i, bool *neg, u64 *magnitude);
	// Handed back untouched to the three callbacks, which cast it to their own type, so it must
	// point to the context type they expect.
	void *ctx;
};

// Skips white space in the user buffer; false on a fault.
bool skip_space(io_buf &s, size_t &left)
{
	// Both s and left belong to the caller and advance together. The first byte that is not white
	// space is only looked at and stays unconsumed.
	while (left) {
		char c;
		if (get_iobuf(c, s))
			return false;
		if (!isspace((unsigned char)c))
			break;
		s++;
		left--;
	}
	return true;
}

// One pass over the text: a write parses into staged, a read prints. left
// comes back as the bytes not consumed or not filled.
int vec_walk(int write, io_buf buffer, size_t &left, int elems, const vec_ops &ops, u32 *staged,
	     int *nstaged)
{
	io_buf s = buffer;
	bool first = true;
	char buf[NUM_BUF];

	for (int i = 0; i < elems && left; i++) {
		if (write) {
			if (!skip_space(s, left))
				return -EFAULT;
			if (!left)
				break;
			// The number is parsed from a kernel copy of at most 20 bytes, which the added
			// terminator closes so that the parser stops inside buf.
			size_t len = min<size_t>(left, NUM_BUF - 1);
			if (copy_from_iobuf(buf, s, len))
				return -EFAULT;
			buf[len] = 0;
			char *p = buf;
			bool neg = false;
			// A lone "-" at the end of the text is not taken as a sign, and then fails the digit
			// test below.
			if (*p == '-' && left > 1) {
				neg = true;
				p++;
			}
			// Not a number: the walk stops without an error of its own. If nothing was parsed
			// before, the end of the function answers -EINVAL; otherwise the earlier numbers
			// stand. "5 x" stores 5 and reports 2 bytes consumed.
			if (*p < '0' || *p > '9')
				break;
			// Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8.
			u64 magnitude = simple_strtoull(p, &p, 0);
			len = p - buf;
			// A number must end at white space or at the end of the text, so "12abc" is not taken
			// as 12. The break comes before s and left move, which leaves the whole word
			// unconsumed.
			if (len < left && *p && !isspace((unsigned char)*p))
				break;
			s += len;
			left -= len;
			int rc = ops.check(ops.ctx, i, neg, magnitude, &staged[i]);
			if (rc < 0)
				return rc;
			*nstaged = i + 1;
		} else {
			bool neg;
			u64 magnitude;
			ops.get(ops.ctx, i, &neg, &magnitude);
			int len = snprintf(buf, sizeof(buf), "%s%s%llu", first ? "" : "\t", neg ? "-" : "",
					   (unsigned long long)magnitude);
			// A short buffer cuts the text: 12345 read into 3 bytes gives "123".
			size_t n = min<size_t>(len, left);
			if (copy_to_iobuf(s, buf, n))
				return -EFAULT;
			s += n;
			left -= n;
		}
		first = false;
	}
	// The newline is added only if an element was printed and a byte is still free.
	if (!write && !first && left) {
		if (put_iobuf('\n', s))
			return -EFAULT;
		left--;
	}
	// Trailing white space counts as consumed, so writing "42\n" reports all 3 bytes. Text without
	// a leading number, blank text included, is refused.
	if (write) {
		if (!skip_space(s, left))
			return -EFAULT;
		if (first)
			return -EINVAL;
	}
	return 0;
}

int vec_core(const struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos,
	     const vec_ops &ops)
{
	// A read away from offset 0 gives 0 bytes, which ends the file for a reader that calls again
	// after the first chunk. Writes ignore the offset and begin at element 0.
	if (!entry->data || entry->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	// Elements are 32 bits wide in the signed and the unsigned vectors alike.
	int elems = entry->maxlen / 4;
	size_t left = *lenp;
	u32 *staged = nullptr;
	int nstaged = 0;
	if (write) {
		staged = (u32 *)kmalloc(sizeof(u32) * elems, GFP_KERNEL);
		if (!staged)
			return -ENOMEM;
	}
	int rc = vec_walk(write, buffer, left, elems, ops, staged, &nstaged);
	if (!rc && write) {
		// Only parsed elements are stored, so a text with fewer numbers leaves the rest as they
		// were. They go in one by one, and a concurrent reader can see old and new elements mixed.
		for (int i = 0; i < nstaged; i++)
			ops.store(ops.ctx, i, staged[i]);
	}
	// Needed on the error path too; after a read it is null, which kfree accepts.
	kfree(staged);
	if (rc)
		return rc;
	*lenp -= left;
	*ppos += *lenp;
	return 0;
}

// Signed elements. A conversion answers 0 with the value to store, or
// nonzero to refuse it; the read side gives the magnitude to print.
struct int_ctx {
	s32 *data;
	// Null means no limit on that side. Otherwise each points to an array with one limit per
	// element, in the stored unit.
	const s32 *min, *max;
	int (*to_value)(bool neg, u64 magnitude, s32 *value);
	u64 (*to_magnitude)(u32 abs_value);
};

// Magnitudes that the element cannot hold are refused rather than wrapped.
int plain_to_value(bool neg, u64 m, s32 *v)
{
	// The negative side reaches one further: for -2147483648 the magnitude 0x80000000 passes, and
	// the unsigned subtraction yields the same bits without signed overflow.
	if (m > (neg ? 0x80000000ull : 0x7fffffffull))
		return -EINVAL;
	*v = neg ? (s32)(0 - (u32)m) : (s32)m;
	return 0;
}
u64 plain_to_magnitude(u32 a) { return a; }

int secs_to_value(bool neg, u64 m, s32 *v)
{
	// The largest number of seconds whose product still fits: 2147483 * 1000 = 2147483000, while
	// 2147484 * 1000 would exceed 2147483647.
	if (m > 2147483)
		return -EINVAL;
	*v = (neg ? -1 : 1) * (s32)m * 1000;
	return 0;
}
// Part seconds are dropped: 1999 prints as 1.
u64 secs_to_magnitude(u32 a) { return a / 1000; }

int userhz_to_value(bool neg, u64 m, s32 *v)
{
	if (m > 214748300)
		return -EINVAL;
	*v = (s32)clock_t_to_jiffies(neg ? 0 - (u32)m : (u32)m);
	return 0;
}
u64 userhz_to_magnitude(u32 a) { return jiffies_to_clock_t(a); }

int ms_to_value(bool neg, u64 m, s32 *v)
{
	if (m > 0xffffffffull)
		return -EINVAL;
	*v = (s32)msecs_to_jiffies(neg ? 0 - (u32)m : (u32)m);
	return 0;
}
u64 ms_to_magnitude(u32 a) { return jiffies_to_msecs(a); }

int int_check(void *c, int i, bool neg, u64 m, u32 *bits)
{
	auto *ctx = static_cast<int_ctx *>(c);
	s32 v;
	if (ctx->to_value(neg, m, &v))
		return -EINVAL;
	// Limits apply after the conversion, so they are compared with what will be stored, not with
	// the number the user wrote.
	if ((ctx->min && v < ctx->min[i]) || (ctx->max && v > ctx->max[i]))
		return -EINVAL;
	*bits = (u32)v;
	return 0;
}

void int_store(void *c, int i, u32 bits) { WRITE_ONCE(static_cast<int_ctx *>(c)->data[i], (s32)bits); }

void int_get(void *c, int i, bool *neg, u64 *m)
{
	auto *ctx = static_cast<int_ctx *>(c);
	// One read serves both sign and magnitude, so they belong to the same value even if a writer
	// interferes.
	s32 v = READ_ONCE(ctx->data[i]);
	*neg = v < 0;
	*m = ctx->to_magnitude(v < 0 ? 0 - (u32)v : (u32)v);
}

int proc_intvec_core(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos,
		     int (*to_value)(bool, u64, s32 *), u64 (*to_magnitude)(u32), bool limits)
{
	// Without limits, extra1 and extra2 are ignored even if the entry sets them.
	int_ctx ctx = {(s32 *)entry->data, limits ? (const s32 *)entry->extra1 : nullptr,
		       limits ? (const s32 *)entry->extra2 : nullptr, to_value, to_magnitude};
	return vec_core(entry, write, buffer, lenp, ppos, {int_check, int_store, int_get, &ctx});
}

// Unsigned elements: a value with a sign, out of range or not fitting 32
// bits after scaling is refused like a signed one.
struct ulong_ctx {
	u32 *data;
	const u32 *min, *max;
	u32 multiplier, divisor;
};

int ulong_check(void *c, int i, bool neg, u64 m, u32 *bits)
{
	auto *ctx = static_cast<ulong_ctx *>(c);
	if (neg || m > 0xffffffffull)
		return -EINVAL;
	// The product is formed in 64 bits: the largest m times 1000 cannot overflow, and the fit is
	// tested after the division.
	u64 v = m * ctx->multiplier / ctx->divisor;
	if (v > 0xffffffffull)
		return -EINVAL;
	if ((ctx->min && v < ctx->min[i]) || (ctx->max && v > ctx->max[i]))
		return -EINVAL;
	*bits = (u32)v;
	return 0;
}

void ulong_store(void *c, int i, u32 bits) { WRITE_ONCE(static_cast<ulong_ctx *>(c)->data[i], bits); }

void ulong_get(void *c, int i, bool *neg, u64 *m)
{
	auto *ctx = static_cast<ulong_ctx *>(c);
	*neg = false;
	*m = (u64)READ_ONCE(ctx->data[i]) * ctx->divisor / ctx->multiplier;
}

int proc_ulongvec_core(void *data, struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
		       loff_t *ppos, u32 multiplier, u32 divisor)
{
	ulong_ctx ctx = {(u32 *)data, (const u32 *)entry->extra1, (const u32 *)entry->extra2, multiplier, divisor};
	// vec_core takes its null test from the entry it is given, so a copy carries the data pointer
	// that the callbacks really use.
	struct sysctl_table view = *entry;
	view.data = data;
	return vec_core(&view, write, buffer, lenp, ppos, {ulong_check, ulong_store, ulong_get, &ctx});
}

} // namespace

extern "C" {

int proc_dointvec(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	return proc_intvec_core(entry, write, buffer, lenp, ppos, plain_to_value, plain_to_magnitude, false);
}
EXPORT_SYMBOL(proc_dointvec);

int proc_dointvec_minmax(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	return proc_intvec_core(entry, write, buffer, lenp, ppos, plain_to_value, plain_to_magnitude, true);
}
EXPORT_SYMBOL(proc_dointvec_minmax);

int proc_dointvec_jiffies(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	return proc_intvec_core(entry, write, buffer, lenp, ppos, secs_to_value, secs_to_magnitude, false);
}
EXPORT_SYMBOL(proc_dointvec_jiffies);

int proc_dointvec_userhz_jiffies(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				 loff_t *ppos)
{
	return proc_intvec_core(entry, write, buffer, lenp, ppos, userhz_to_value, userhz_to_magnitude, false);
}
EXPORT_SYMBOL(proc_dointvec_userhz_jiffies);

int proc_dointvec_ms_jiffies(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			     loff_t *ppos)
{
	return proc_intvec_core(entry, write, buffer, lenp, ppos, ms_to_value, ms_to_magnitude, false);
}
EXPORT_SYMBOL(proc_dointvec_ms_jiffies);

int proc_doulongvec_minmax(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			   loff_t *ppos)
{
	return proc_ulongvec_core(entry->data, entry, write, buffer, lenp, ppos, 1, 1);
}
EXPORT_SYMBOL(proc_doulongvec_minmax);

int proc_doulongvec_ms_jiffies_minmax(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				      loff_t *ppos)
{
	// Equal factors cancel, so milliseconds are stored as they are: 5 * 1000 / 1000 = 5.
	return proc_ulongvec_core(entry->data, entry, write, buffer, lenp, ppos, 1000, 1000);
}
EXPORT_SYMBOL(proc_doulongvec_ms_jiffies_minmax);

int proc_dostring(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	if (!entry->data || entry->maxlen <= 0 || !*lenp) {
		*lenp = 0;
		return 0;
	}
	char *data = (char *)entry->data;
	size_t maxlen = entry->maxlen;
	if (write) {
		size_t len = 0;
		for (; len < *lenp; len++) {
			char c;
			if (get_iobuf(c, buffer + len))
				return -EFAULT;
			// A NUL or newline ends the string; whatever follows is dropped.
			if (!c || c == '\n')
				break;
		}
		len = min(len, maxlen - 1);
		if (copy_from_iobuf(data, buffer, len))
			return -EFAULT;
		// The string is cut to leave room for its terminator: "abcdef" with maxlen 4 stores "abc".
		// The whole write still counts as consumed, so the caller does not send the rest again.
		data[len] = 0;
		*ppos += *lenp;
		return 0;
	}
	size_t len = strnlen(data, maxlen);
	// An offset equal to len is not yet the end. "abc" read into 3 bytes leaves no room for the
	// newline; the next read, at offset 3, returns just that, and the one at offset 4 returns
	// nothing.
	if (*ppos < 0 || (u64)*ppos > len) {
		*lenp = 0;
		return 0;
	}
	len -= (size_t)*ppos;
	size_t n = min(len, *lenp);
	if (copy_to_iobuf(buffer, data + *ppos, n))
		return -EFAULT;
	if (n < *lenp) {
		if (put_iobuf('\n', buffer + n))
			return -EFAULT;
		n++;
	}
	*lenp = n;
	*ppos += n;
	return 0;
}
EXPORT_SYMBOL(proc_dostring);

// Only checks the new values against the limits. Its 0 makes binary_walk go on to sysctl_data,
// which does the copying.
int sysctl_intvec(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		  u32 newlen)
{
	if (!newval || !newlen)
		return 0;
	if (newlen % 4)
		return -EINVAL;
	const s32 *lo = (const s32 *)entry->extra1, *hi = (const s32 *)entry->extra2;
	if (!lo && !hi)
		return 0;
	// Values beyond the entry's size are not checked: 16 bytes for an entry of 8 give n = 2.
	u32 n = min_t(u32, newlen, entry->maxlen > 0 ? entry->maxlen : 0) / 4;
	const s32 __user *vec = (const s32 __user *)newval;
	for (u32 i = 0; i < n; i++) {
		s32 v;
		if (get_user(v, vec + i))
			return -EFAULT;
		if ((lo && v < lo[i]) || (hi && v > hi[i]))
			return -EINVAL;
	}
	return 0;
}
EXPORT_SYMBOL(sysctl_intvec);

}

namespace {

// The binary jiffies strategies: one 32-bit value, read as seconds or
// milliseconds.
int jiffies_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		     u32 newlen, s32 (*to_user)(s32), int (*from_user)(s32, s32 *))
{
	s32 *data = (s32 *)entry->data;
	// The old value goes out before the new one is taken, so one call can fetch and replace. If
	// the new value is then refused, the old one has already been delivered.
	if (oldval && oldlenp) {
		u32 olen;
		if (get_user(olen, oldlenp))
			return -EFAULT;
		if (olen) {
			if (olen < 4)
				return -EINVAL;
			if (put_user(to_user(*data), (s32 __user *)oldval) || put_user(4u, oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		if (newlen != 4)
			return -EINVAL;
		s32 v;
		if (get_user(v, (const s32 __user *)newval))
			return -EFAULT;
		s32 j;
		if (from_user(v, &j))
			return -EINVAL;
		*data = j;
	}
	// Keeps binary_walk from calling sysctl_data, which would copy the raw jiffies over the
	// converted value.
	return 1;
}

s32 jiffies_to_secs(s32 j) { return j / 1000; }
// Seconds whose jiffies do not fit the element are refused.
int secs_to_jiffies(s32 s, s32 *j)
{
	if (s > 2147483 || s < -2147483)
		return -EINVAL;
	*j = s * 1000;
	return 0;
}
s32 jiffies_to_ms(s32 j) { return (s32)jiffies_to_msecs((u32)j); }
int ms_to_jiffies(s32 m, s32 *j)
{
	*j = (s32)msecs_to_jiffies((u32)m);
	return 0;
}

} // namespace

extern "C" {

int sysctl_jiffies(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		   u32 newlen)
{
	return jiffies_strategy(entry, oldval, oldlenp, newval, newlen, jiffies_to_secs, secs_to_jiffies);
}
EXPORT_SYMBOL(sysctl_jiffies);

int sysctl_ms_jiffies(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		      u32 newlen)
{
	return jiffies_strategy(entry, oldval, oldlenp, newval, newlen, jiffies_to_ms, ms_to_jiffies);
}
EXPORT_SYMBOL(sysctl_ms_jiffies);

int sysctl_string(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		  u32 newlen)
{
	// sysctl_binary_call takes this code as "not found here" and tries the next header.
	if (!entry->data || entry->maxlen <= 0)
		return -ENOTDIR;
	char *data = (char *)entry->data;
	u32 maxlen = entry->maxlen;
	if (oldval && oldlenp) {
		u32 olen;
		if (get_user(olen, oldlenp))
			return -EFAULT;
		if (olen) {
			u32 len = strnlen(data, maxlen);
			// One byte is kept for the terminator, and oldlenp gets the full length, so the caller
			// can tell that text was cut: "hello" into 4 bytes gives "hel" and a length of 5.
			u32 n = min(len, olen - 1);
			if (copy_to_user(oldval, data, n) || put_user('\0', (char __user *)oldval + n) ||
			    put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		u32 len = min(newlen, maxlen);
		if (copy_from_user(data, newval, len))
			return -EFAULT;
		// When the input fills the whole field, its last byte gives way to the terminator.
		if (len == maxlen)
			len--;
		data[len] = 0;
	}
	return 1;
}
EXPORT_SYMBOL(sysctl_string);

}
