// include/orvane/ctype.h: character classes by table lookup, Latin-1.
#pragma once
#include <orvane/types.h>

// Classifies characters with one table load and a mask: each of the 256 byte values has an entry
// of these bits, and wider classes OR several together. Case conversion relies on the same tests
// before shifting a letter by 32.
#define _U 0x01 // upper case
#define _L 0x02 // lower case
#define _D 0x04 // digit
#define _C 0x08 // control
#define _P 0x10 // punctuation
#define _S 0x20 // white space
#define _X 0x40 // hexadecimal letter
#define _SP 0x80 // hard space

extern "C" const unsigned char _ctype[256];

// The cast keeps the index within the 256 entries for any int: -1 reads entry 255, and 0x141 reads
// entry 0x41.
static inline unsigned char __ismask(int c) { return _ctype[(unsigned char)c]; }
static inline bool isalnum(int c) { return __ismask(c) & (_U | _L | _D); }
static inline bool isalpha(int c) { return __ismask(c) & (_U | _L); }
static inline bool iscntrl(int c) { return __ismask(c) & _C; }
static inline bool isdigit(int c) { return __ismask(c) & _D; }
static inline bool isgraph(int c) { return __ismask(c) & (_P | _U | _L | _D); }
static inline bool islower(int c) { return __ismask(c) & _L; }
static inline bool isprint(int c) { return __ismask(c) & (_P | _U | _L | _D | _SP); }
static inline bool ispunct(int c) { return __ismask(c) & _P; }
static inline bool isspace(int c) { return __ismask(c) & _S; }
static inline bool isupper(int c) { return __ismask(c) & _U; }
static inline bool isxdigit(int c) { return __ismask(c) & (_D | _X); }
// Tests the whole int, unlike the table lookups; a negative value becomes a large unsigned one and
// fails.
static inline bool isascii(int c) { return (unsigned)c <= 0x7f; }
static inline int toascii(int c) { return c & 0x7f; }
// Latin-1 capitals sit 32 below their small letters, as ASCII ones do.
static inline unsigned char __tolower(unsigned char c) { return isupper(c) ? c + 32 : c; }
// 0xdf and 0xff have no capital in Latin-1: subtracting 32 would give 0xbf, an inverted question
// mark, and 0xdf, so both stay unchanged.
static inline unsigned char __toupper(unsigned char c) { return islower(c) && c != 0xdf && c != 0xff ? c - 32 : c; }
static inline int tolower(int c) { return __tolower((unsigned char)c); }
// The result is 0 to 255, so a negative argument such as -1 does not come back as itself.
static inline int toupper(int c) { return __toupper((unsigned char)c); }
