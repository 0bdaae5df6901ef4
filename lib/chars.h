// lib/chars.h: the character classes the parsers need, private to lib/.
// Latin-1: the no-break space counts as white space.
#pragma once

namespace chars {
inline bool space(char c)
{
	unsigned char u = (unsigned char)c;
	return u == ' ' || (u >= '\t' && u <= '\r') || u == 0xa0;
}
inline bool digit(char c) { return c >= '0' && c <= '9'; }
// The worth of a digit of any base up to 16; 16 for anything else.
inline unsigned value(char c)
{
	if (digit(c))
		return (unsigned)(c - '0');
	char l = (char)(c | 0x20);
	if (l >= 'a' && l <= 'f')
		return (unsigned)(l - 'a' + 10);
	return 16;
}
inline bool xdigit(char c) { return value(c) < 16; }
} // namespace chars
