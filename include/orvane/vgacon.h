// include/orvane/vgacon.h: the text console drivers (dummy and VGA) and the
// platform's boot-time screen description they start from.
#pragma once
#include <orvane/types.h>
#include <orvane/vt_kern.h>

extern "C" {
struct screen_info {
	u8 orig_x;           // cursor column
	u8 orig_y;           // cursor row
	u8 orig_video_mode;
	u8 orig_video_cols;
	u8 orig_video_ega_bx; // low byte of the EGA information word
	u8 orig_video_lines;
	u8 orig_video_is_vga; // 1 VGA, 0x23 linear frame buffer
	u16 orig_video_points; // character height in scan lines
};
constexpr u8 VIDEO_TYPE_VLFB = 0x23;

// Filled by the platform start-up.
extern struct screen_info boot_screen_info;
// Kernel address of the ISA memory window (physical 0 of the legacy bus);
// 0 when the platform has none.
extern unsigned long vgacon_remap_base;

extern const struct vt_driver_ops dummy_con;
extern const struct vt_driver_ops vga_con;

enum vga_video_type {
	VIDEO_TYPE_MDA = 0x10,
	VIDEO_TYPE_CGA = 0x11,
	VIDEO_TYPE_EGAM = 0x20,
	VIDEO_TYPE_EGAC = 0x21,
	VIDEO_TYPE_VGAC = 0x22,
};

// True after the boot option "nomodeset": display drivers leave the
// adapter in text mode.
bool vgacon_text_force(void);

// VGA driver state (changed only through the driver's operations).
extern int vga_video_type; // enum vga_video_type
extern unsigned long vga_vram_base, vga_vram_end;
extern unsigned int vga_vram_size;
extern u16 vga_video_port_reg, vga_video_port_val;
extern int vga_is_gfx;
extern unsigned long vga_rolled_over;
extern bool vga_hardscroll_enabled, vga_hardscroll_user_enable; // "no-scroll" clears both
extern bool vga_512_chars;
}
