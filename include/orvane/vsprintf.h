// include/orvane/vsprintf.h: the kernel's text formatter.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/gfp.h>

extern "C" {

// One decoded conversion, handed by value to the emitters.
struct format_spec {
	s32 kind;        // enum format_kind
	s32 flags;       // FMT_* flag bits
	s32 field_width; // -1: none
	s32 base;        // 8, 10 or 16
	s32 precision;   // -1: none
	s32 qualifier;   // -1, 'h', 'H' (hh), 'l', 'L' (ll, L), 'Z', 'z', 't'
};

// Each signed integer kind directly follows its unsigned twin.
enum format_kind {
	FMT_KIND_TEXT,
	FMT_KIND_WIDTH,
	FMT_KIND_PRECISION,
	FMT_KIND_CHAR,
	FMT_KIND_STR,
	FMT_KIND_PTR,
	FMT_KIND_PERCENT,
	FMT_KIND_INVALID,
	FMT_KIND_LONG_LONG,
	FMT_KIND_ULONG,
	FMT_KIND_LONG,
	FMT_KIND_UBYTE,
	FMT_KIND_BYTE,
	FMT_KIND_USHORT,
	FMT_KIND_SHORT,
	FMT_KIND_UINT,
	FMT_KIND_INT,
	FMT_KIND_NRCHARS,
	FMT_KIND_SIZE,
	FMT_KIND_PTRDIFF,
};

#define FMT_ZEROPAD 0x01
#define FMT_SIGN 0x02
#define FMT_PLUS 0x04
#define FMT_SPACE 0x08
#define FMT_LEFT 0x10
#define FMT_SMALL 0x20
#define FMT_SPECIAL 0x40

// Results count the text the whole format would give, without the
// terminator, even when the buffer cut it short.
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
// Results count what was stored: at most size - 1, 0 for size 0.
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
// The caller guarantees room.
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);

// The decimal digits of v at p, without a terminator; returns the end.
// At most 10 characters.
char *put_decimal(char *p, u32 v);

// The emitters behind the conversions: each writes while the cursor is below
// end and returns the cursor advanced by the full length of its text.
char *emit_number(char *buf, char *end, u64 num, struct format_spec spec);
char *emit_string(char *buf, char *end, const char *s, struct format_spec spec);
char *emit_pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec spec);
char *emit_symbol(char *buf, char *end, unsigned long addr, struct format_spec spec, char ext);

// The inverse: reads text by a format; returns how many conversions were
// assigned.
int vsscanf(const char *buf, const char *fmt, va_list args);
int sscanf(const char *buf, const char *fmt, ...);

// Formats into a new allocation of exactly the needed size; null on failure.
[[nodiscard]] char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
// The text a format of just "%s" hands on ("<NULL>" for a pointer below
// 4096, as the formatter prints it), or NULL for any other format; args
// is left as it was.
static inline const char *plain_string_arg(const char *fmt, va_list args)
{
	if (fmt[0] != '%' || fmt[1] != 's' || fmt[2])
		return nullptr;
	va_list one;
	va_copy(one, args);
	const char *s = va_arg(one, const char *);
	va_end(one);
	return (unsigned long)s < 4096 ? "<NULL>" : s;
}
[[nodiscard]] char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
}

// A string literal's characters at p, without its terminator; returns the
// end. With put_decimal, for fixed lines put together without the formatter.
template <size_t N> static __always_inline char *put_text(char *p, const char (&text)[N])
{
	__builtin_memcpy(p, text, N - 1);
	return p + N - 1;
}
