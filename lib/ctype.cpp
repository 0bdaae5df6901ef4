// lib/ctype.cpp: the character-class table shared by the string routines and
// the parsers, generated at compile time from the class ranges.
#include <orvane/ctype.h>
#include <orvane/export.h>
#include "table256.h"

// Builds the 256-entry class table at compile time by running classify over each byte value.
// Classes are bits OR-ed together, so one character can hold several: a tab is both _C and _S.
static constexpr bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

static constexpr unsigned char classify(unsigned c)
{
	unsigned char m = 0;
	// The letter ranges skip 0xd7 and 0xf7, which are classed as _P below.
	if (in(c, 'A', 'Z') || in(c, 0xc0, 0xd6) || in(c, 0xd8, 0xde))
		m |= _U;
	if (in(c, 'a', 'z') || in(c, 0xdf, 0xf6) || in(c, 0xf8, 0xff))
		m |= _L;
	if (in(c, '0', '9'))
		m |= _D;
	if (in(c, 0x00, 0x1f) || c == 0x7f)
		m |= _C;
	if (in(c, 0x21, 0x2f) || in(c, 0x3a, 0x40) || in(c, 0x5b, 0x60) || in(c, 0x7b, 0x7e) ||
	    in(c, 0xa1, 0xbf) || c == 0xd7 || c == 0xf7)
		m |= _P;
	if (in(c, 0x09, 0x0d) || c == 0x20 || c == 0xa0)
		m |= _S;
	// Digits get only _D, so a hexadecimal test must accept _D or _X.
	if (in(c, 'A', 'F') || in(c, 'a', 'f'))
		m |= _X;
	if (c == 0x20 || c == 0xa0)
		m |= _SP;
	return m;
}

struct ctype_table {
	unsigned char v[256];
};

static constexpr ctype_table make_table()
{
	ctype_table t{};
	for (unsigned c = 0; c < 256; c++)
		t.v[c] = classify(c);
	return t;
}

static constexpr ctype_table table = make_table();
static_assert(table.v[0x20] == (_S | _SP) && table.v[0x66] == (_L | _X) && table.v[0xd7] == _P);

extern "C" constinit const unsigned char _ctype[256] = {
	TABLE256(table.v)
};
EXPORT_SYMBOL(_ctype);
