// The "rtime" compressor: each literal byte is followed by the length of
// the run that repeats what came after the byte's previous occurrence.
#include <orvane/string.h>
#include "compr.h"
#include "jffs2_fs.h"

extern "C" {

int jffs2_rtime_pack(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	u16 positions[256];
	u32 pos = 0, outpos = 0;

	memset(positions, 0, sizeof(positions));
	while (pos < *sourcelen && outpos + 2 <= *dstlen) {
		u8 value = data_in[pos];
		cpage_out[outpos++] = data_in[pos++];
		u32 backpos = positions[value];
		positions[value] = (u16)pos;
		u32 runlen = 0;
		while (backpos < pos && pos < *sourcelen && data_in[pos] == data_in[backpos] && runlen < 255) {
			pos++;
			backpos++;
			runlen++;
		}
		cpage_out[outpos++] = (u8)runlen;
	}
	// Two bytes per literal: without repetition this only grows.
	if (outpos >= pos)
		return -1;
	*sourcelen = pos;
	*dstlen = outpos;
	return 0;
}

int jffs2_rtime_unpack(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	u16 positions[256];
	u32 pos = 0, outpos = 0;

	memset(positions, 0, sizeof(positions));
	while (outpos < destlen) {
		// The stream comes from the flash: never step past either end.
		if (pos + 2 > srclen)
			return -1;
		u8 value = data_in[pos++];
		u32 repeat = data_in[pos++];
		cpage_out[outpos++] = value;
		u32 backoffs = positions[value];
		positions[value] = (u16)outpos;
		if (repeat > destlen - outpos || backoffs >= outpos)
			return -1;
		// The source may overlap what is being produced: byte by byte.
		while (repeat--)
			cpage_out[outpos++] = cpage_out[backoffs++];
	}
	return 0;
}

struct jffs2_compressor jffs2_rtime_comp = {
	.priority = 50,
	.name = "rtime",
	.compr = JFFS2_COMPR_RTIME,
	.compress = jffs2_rtime_pack,
	.decompress = jffs2_rtime_unpack,
};

int jffs2_rtime_register(void)
{
	return jffs2_add_compressor(&jffs2_rtime_comp);
}

}
