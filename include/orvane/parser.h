// include/orvane/parser.h: matching option strings ("uid=%u", "mode=%o")
// against a table of patterns.
#pragma once
#include <orvane/types.h>

extern "C" {

// One table entry; the entry with a null pattern ends the table and matches
// anything, so its token is the answer for an unknown option.
struct match_pattern_table {
	int token;
	const char *pattern;
};

// One matched argument, in place inside the string being matched.
struct match_substring {
	char *from;
	char *to; // one past the last character
};

#define MAX_OPT_ARGS 3

int match_token(char *s, const struct match_pattern_table *table, struct match_substring args[MAX_OPT_ARGS]);
// 0, -EINVAL (no digits: *result is 0), -ERANGE (does not fit an int) or
// -ENOMEM.
int match_int(struct match_substring *s, int *result);
int match_octal(struct match_substring *s, int *result);
int match_hex(struct match_substring *s, int *result);
// Copies what fits with a terminator; returns the argument's length.
size_t match_strlcpy(char *dest, const struct match_substring *src, size_t size);
// A new terminated copy (may sleep), or null.
char *match_strdup(const struct match_substring *s);
}
