// include/orvane/kstrtox.h: text to numbers, three families of strictness,
// and the boot-option number helpers.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

// Lenient: parse as far as digits go, no white space, no "+", no overflow
// check (the value wraps). *endp (when given) is the first character not used.
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
long long parse_signed_long_long(const char *cp, char **endp, unsigned int base);

// Strict: the whole string is one number, optionally followed by one final
// newline. 0, -EINVAL, or -ERANGE when the value does not fit; *res is 0
// unless the parse succeeded.
int strict_strtoul(const char *cp, unsigned int base, unsigned long *res);
int strict_strtol(const char *cp, unsigned int base, long *res);
int strict_strtoull(const char *cp, unsigned int base, unsigned long long *res);
int strict_strtoll(const char *cp, unsigned int base, long long *res);

// Whole string, overflow-checked: 0, -EINVAL or -ERANGE; *res is written
// only on success.
int parse_u64_whole(const char *s, unsigned int base, unsigned long long *res);
int __must_check kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int __must_check kstrtoll(const char *s, unsigned int base, long long *res);
int __must_check kstrtou8(const char *s, unsigned int base, u8 *res);
int __must_check kstrtou16(const char *s, unsigned int base, u16 *res);
int __must_check kstrtouint(const char *s, unsigned int base, unsigned int *res);
int __must_check _kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check kstrtos8(const char *s, unsigned int base, s8 *res);
int __must_check kstrtos16(const char *s, unsigned int base, s16 *res);
int __must_check kstrtoint(const char *s, unsigned int base, int *res);
int __must_check _kstrtol(const char *s, unsigned int base, long *res);

// The same on text in user memory (at most the type's bits + 2 bytes of it);
// -EFAULT when it cannot be read.
int __must_check kstrtoull_from_user(const char __user *s, size_t count, unsigned int base,
				     unsigned long long *res);
int __must_check kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res);
int __must_check kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
int __must_check kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
int __must_check kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
int __must_check kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
int __must_check kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
int __must_check kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
int __must_check kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
int __must_check kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);

// Boot options. memparse reads a size with an optional K, M or G suffix.
unsigned long long memparse(const char *ptr, char **retptr);
// 0: no number; 1: a number ending the list; 2: a number and a ","; 3: the
// start of a range, the cursor left on its "-".
int get_option(char **str, int *pint);
// ints[0] = how many numbers were stored in ints[1 .. nints - 1].
char *get_options(const char *str, int nints, int *ints);
}
