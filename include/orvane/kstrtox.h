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
[[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);

// The same on text in user memory (at most the type's bits + 2 bytes of it);
// -EFAULT when it cannot be read.
[[nodiscard]] int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base,
				      unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res);
[[nodiscard]] int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
[[nodiscard]] int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);

// Boot options. memparse reads a size with an optional K, M or G suffix.
unsigned long long memparse(const char *ptr, char **retptr);
// 0: no number; 1: a number ending the list; 2: a number and a ","; 3: the
// start of a range, the cursor left on its "-".
int get_option(char **str, int *pint);
// ints[0] = how many numbers were stored in ints[1 .. nints - 1].
char *get_options(const char *str, int nints, int *ints);
}
