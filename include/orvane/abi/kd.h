// include/orvane/abi/kd.h: the virtual consoles' keyboard, display, font and
// character-map controls (commands 0x4B..) and the records they pass.
#pragma once
#include <orvane/abi/types.h>

// Sound.
#define KIOCSOUND 0x4B2F
#define KDMKTONE 0x4B30

// LEDs: KDGETLED/KDSETLED take these bits.
#define KDGETLED 0x4B31
#define KDSETLED 0x4B32
#define LED_SCR 0x01
#define LED_NUM 0x02
#define LED_CAP 0x04

#define KDGKBTYPE 0x4B33
#define KB_84 1
#define KB_101 2
#define KB_OTHER 3

// Display mode.
#define KDSETMODE 0x4B3A
#define KDGETMODE 0x4B3B
#define KD_TEXT 0
#define KD_GRAPHICS 1
#define KD_TEXT0 2
#define KD_TEXT1 3
#define KDMAPDISP 0x4B3C
#define KDUNMAPDISP 0x4B3D

// The user character map: 256 glyph bytes, or 256 16-bit values.
#define E_TABSZ 256
#define GIO_SCRNMAP 0x4B40
#define PIO_SCRNMAP 0x4B41
#define GIO_UNISCRNMAP 0x4B69
#define PIO_UNISCRNMAP 0x4B6A

// Keyboard mode (the command's own numbering).
#define KDGKBMODE 0x4B44
#define KDSKBMODE 0x4B45
#define K_RAW 0x00
#define K_XLATE 0x01
#define K_MEDIUMRAW 0x02
#define K_UNICODE 0x03

// Key-map entries.
#define KDGKBENT 0x4B46
#define KDSKBENT 0x4B47
struct kbentry {
	abi_u8 map;    // map index (modifier state)
	abi_u8 key;    // key code
	abi_u16 value; // type << 8 | value, or a character
};
ABI_ASSERT(sizeof(struct kbentry) == 4);

// Special values of kbentry.value.
#define K_HOLE 0x0200   // no action
#define K_NOSUCHMAP 0x027f // read for key 0 of a missing map; written to key 0, removes the map

// Function-key strings.
#define KDGKBSENT 0x4B48
#define KDSKBSENT 0x4B49
#define KBS_TEXT_SIZE 512
struct kbsentry {
	abi_u8 func;
	abi_u8 text[KBS_TEXT_SIZE];
};
ABI_ASSERT(sizeof(struct kbsentry) == 513);

// Accent tables, 8-bit and Unicode forms.
#define KDGKBDIACR 0x4B4A
#define KDSKBDIACR 0x4B4B
#define KDGKBDIACRUC 0x4BFA
#define KDSKBDIACRUC 0x4BFB
#define KB_ACCENT_MAX 256
struct kbdiacr {
	abi_u8 dead, base, result;
};
struct kbdiacrs {
	abi_u32 count;
	struct kbdiacr entries[KB_ACCENT_MAX];
};
ABI_ASSERT(sizeof(struct kbdiacr) == 3);
ABI_ASSERT(sizeof(struct kbdiacrs) == 4 + 3 * 256);
struct kbdiacruc {
	abi_u32 dead, base, result;
};
struct kbdiacrsuc {
	abi_u32 count;
	struct kbdiacruc entries[KB_ACCENT_MAX];
};
ABI_ASSERT(sizeof(struct kbdiacrsuc) == 4 + 12 * 256);

// Scan code to key code of the keyboards.
#define KDGETKEYCODE 0x4B4C
#define KDSETKEYCODE 0x4B4D
struct kbkeycode {
	abi_u32 scancode, keycode;
};
ABI_ASSERT(sizeof(struct kbkeycode) == 8);

// Spawn requests: the signal to send.
#define KDSIGACCEPT 0x4B4E

#define KDKBDREP 0x4B52
struct kbd_repeat {
	abi_s32 delay;  // ms before the first repeat
	abi_s32 period; // ms between repeats
};
ABI_ASSERT(sizeof(struct kbd_repeat) == 8);

// Fonts.
#define GIO_FONT 0x4B60
#define PIO_FONT 0x4B61
#define GIO_FONTX 0x4B6B
#define PIO_FONTX 0x4B6C
#define PIO_FONTRESET 0x4B6D
struct consolefontdesc {
	abi_u16 charcount;
	abi_u16 charheight;
	abi_u32 data; // user address
};
ABI_ASSERT(sizeof(struct consolefontdesc) == 8);

#define KDFONTOP 0x4B72
struct console_font_op {
	abi_u32 op;
	abi_u32 flags;
	abi_u32 width, height;
	abi_u32 charcount;
	abi_u32 data; // user address
};
ABI_ASSERT(sizeof(struct console_font_op) == 24);
#define KD_FONT_OP_SET 0
#define KD_FONT_OP_GET 1
#define KD_FONT_OP_SET_DEFAULT 2
#define KD_FONT_OP_COPY 3
#define KD_FONT_FLAG_DONT_RECALC 1
#define KD_FONT_FLAG_OLD 0x80000000u

// Meta key handling.
#define KDGKBMETA 0x4B62
#define KDSKBMETA 0x4B63
#define K_METABIT 0x03
#define K_ESCPREFIX 0x04

// LED flags and their defaults: low nibble flags, high nibble defaults.
#define KDGKBLED 0x4B64
#define KDSKBLED 0x4B65

// Unicode maps.
#define GIO_UNIMAP 0x4B66
#define PIO_UNIMAP 0x4B67
#define PIO_UNIMAPCLR 0x4B68
struct unipair {
	abi_u16 unicode;
	abi_u16 glyph;
};
ABI_ASSERT(sizeof(struct unipair) == 4);
struct unimapdesc {
	abi_u16 count;
	abi_u16 pad;
	abi_u32 entries; // user address of count pairs
};
ABI_ASSERT(sizeof(struct unimapdesc) == 8);
// The clear command's argument; its fields are not used.
struct unimapinit {
	abi_u16 unused[3];
};
ABI_ASSERT(sizeof(struct unimapinit) == 6);

// Colour map.
#define GIO_CMAP 0x4B70
#define PIO_CMAP 0x4B71
