// lib/hexdump.cpp: hexadecimal dumps of memory, a row per line.
#include <orvane/hexdump.h>
#include <orvane/ctype.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>

extern "C" {
// Formats memory as hex text with an optional character column. print_hex_dump cuts the data into
// rows, has hex_dump_to_buffer format each into a stack buffer, and prints it behind the chosen
// prefix. The formatter handles one row per call and cuts its output to fit the buffer.
constinit const char hex_asc[] = "0123456789abcdef";
EXPORT_SYMBOL(hex_asc);
}

// Groups are read as native-order values; the data need not be aligned.
template <typename T> static unsigned long long load(const u8 *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

extern "C" {

void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf, size_t linebuflen,
			bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t lx = 0, j, ngroups, ascii_column;

	// Not even room for the terminator.
	if (!linebuflen)
		return;
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (!len) {
		linebuf[0] = '\0';
		return;
	}
	// Clamped before the group check, so a 6-byte row with groups of 4 is shown as single bytes.
	if (len > (size_t)rowsize)
		len = rowsize;
	// A group size of 0 divides nothing: it too falls back to single bytes.
	if (groupsize <= 0 || len % groupsize != 0)
		groupsize = 1;

	ngroups = len / groupsize;
	switch (groupsize) {
	case 8:
	case 4:
	case 2:
		// "%16.16llx", "%8.8x" or "%4.4x" of each group, a space between.
		for (j = 0; j < ngroups; j++) {
			const u8 *g = ptr + j * groupsize;
			// Groups show values, not byte order: on a little-endian machine bytes 01 02 03 04
			// print as 04030201 in a group of 4.
			unsigned long long v = groupsize == 8 ? load<u64>(g) : groupsize == 4 ? load<u32>(g) : load<u16>(g);
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%*.*llx", j ? " " : "", 2 * groupsize,
					2 * groupsize, v);
		}
		// Four groups of 4 bytes take 35 characters; the column is 38, so padding stops at index
		// 37, two spaces on.
		ascii_column = (2 * groupsize + 1) * ngroups + 2;
		break;
	default:
		// Each byte needs two digits and a space; the last space's place later holds the
		// terminator, so 48 characters fit 16 bytes.
		for (j = 0; j < len && lx + 3 <= linebuflen; j++) {
			linebuf[lx++] = hex_asc_hi(ptr[j]);
			linebuf[lx++] = hex_asc_lo(ptr[j]);
			linebuf[lx++] = ' ';
		}
		// With no byte written, lx is 0 and the decrement would wrap.
		if (j)
			lx--;
		ascii_column = 3 * rowsize + 2;
		break;
	}
	if (ascii) {
		while (lx < linebuflen - 1 && lx < ascii_column - 1)
			linebuf[lx++] = ' ';
		for (j = 0; j < len && lx + 2 < linebuflen; j++)
			linebuf[lx++] = isascii(ptr[j]) && isprint(ptr[j]) ? (char)ptr[j] : '.';
	}
	linebuf[lx] = '\0';
}
EXPORT_SYMBOL(hex_dump_to_buffer);

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		    const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	// The widest row, 32 single bytes with text, needs 97 + 32 characters and a terminator: 130.
	char linebuf[200];

	// Repeated here because the loop steps by rowsize: 0 would never advance, and a step unlike
	// the formatter's row would skip or repeat bytes.
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%*p: %s\n", level, prefix_str, (int)(2 * sizeof(void *)), ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
EXPORT_SYMBOL(print_hex_dump);

void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len)
{
	print_hex_dump(KERN_DEBUG, prefix_str, prefix_type, 16, 1, buf, len, true);
}
EXPORT_SYMBOL(print_hex_dump_bytes);

}
