// fs/isofs/joliet.cpp: names of the supplementary (Joliet) tree, stored as
// big-endian UTF-16.
#include "isofs.h"
#include <orvane/string.h>

extern "C" {

int get_joliet_filename(struct iso_directory_record *de, unsigned char *outname, struct inode *inode)
{
	struct isofs_super_info *sbi = ISOFS_SB(inode->i_sb);
	const u8 *ip = de->name;
	int units = de->name_len / 2;
	int len;

	if (sbi->s_utf8) {
		// The identifier need not be aligned for 16-bit loads.
		u16 buf[128];
		memcpy(buf, ip, (size_t)units * 2);
		len = utf16s_to_utf8s(buf, units, UTF16_BIG_ENDIAN, outname, ISOFS_NAME_ROOM - 1);
		if (len < 0)
			len = 0;
	} else {
		struct nls_charset *nls = sbi->s_nls_iocharset;
		unsigned char *op = outname;
		unsigned char *end = outname + ISOFS_NAME_ROOM - 1;
		if (!nls)
			return 0;
		for (int i = 0; i < units && end - op >= NLS_MAX_CHARSET_SIZE; i++) {
			u16 c = (u16)(ip[2 * i] << 8 | ip[2 * i + 1]);
			if (!c)
				break;
			int n = nls->uni2char(c, op, NLS_MAX_CHARSET_SIZE);
			if (n > 0)
				op += n;
			else
				*op++ = '?';
		}
		len = (int)(op - outname);
	}
	outname[len] = 0;
	// Version ";1" and the dots some writers leave after a name without one.
	if (len > 2 && outname[len - 2] == ';' && outname[len - 1] == '1')
		len -= 2;
	while (len >= 2 && outname[len - 1] == '.')
		len--;
	return len;
}

}
