// include/orvane/abi/vt.h: the virtual-terminal controls (switching,
// allocation, resizing, events) and the selection control's subcommands.
#pragma once
#include <orvane/abi/types.h>

#define VT_OPENQRY 0x5600     // int: first console whose terminal is closed
#define VT_GETMODE 0x5601     // struct vt_mode
#define VT_SETMODE 0x5602     // struct vt_mode
#define VT_GETSTATE 0x5603    // struct vt_stat
#define VT_RELDISP 0x5605     // release (1), refuse (0) or acknowledge (VT_ACKACQ)
#define VT_ACTIVATE 0x5606    // console number
#define VT_WAITACTIVE 0x5607  // console number
#define VT_DISALLOCATE 0x5608 // console number, 0 for every unused one
#define VT_RESIZE 0x5609      // struct vt_sizes
#define VT_RESIZEX 0x560A     // struct vt_consize
#define VT_LOCKSWITCH 0x560B
#define VT_UNLOCKSWITCH 0x560C
#define VT_GETHIFONTMASK 0x560D // u16
#define VT_WAITEVENT 0x560E     // struct vt_event
#define VT_SETACTIVATE 0x560F   // struct vt_setactivate

// Switch modes.
#define VT_AUTO 0
#define VT_PROCESS 1
#define VT_ACKACQ 2 // VT_RELDISP: the acquire was seen

struct vt_mode {
	abi_u8 mode;    // VT_AUTO or VT_PROCESS
	abi_u8 waitv;   // stored only
	abi_s16 relsig; // sent to the controller on a switch away
	abi_s16 acqsig; // sent on a switch to the console
	abi_s16 frsig;  // always 0
};
ABI_ASSERT(sizeof(struct vt_mode) == 8);
ABI_ASSERT(__builtin_offsetof(struct vt_mode, relsig) == 2);

struct vt_stat {
	abi_u16 v_active; // foreground console, 1-based
	abi_u16 v_signal; // not written
	abi_u16 v_state;  // bit n: console n's terminal open (bit 0 always)
};
ABI_ASSERT(sizeof(struct vt_stat) == 6);

struct vt_sizes {
	abi_u16 v_rows;
	abi_u16 v_cols;
	abi_u16 v_scrollsize; // ignored
};
ABI_ASSERT(sizeof(struct vt_sizes) == 6);

struct vt_consize {
	abi_u16 v_rows;
	abi_u16 v_cols;
	abi_u16 v_vlin; // pixel height, 0 for the console's scan lines
	abi_u16 v_clin; // character height
	abi_u16 v_vcol; // pixel width
	abi_u16 v_ccol; // character width
};
ABI_ASSERT(sizeof(struct vt_consize) == 12);

// Console events for VT_WAITEVENT.
#define VTE_SWITCH 0x0001
#define VTE_BLANK 0x0002
#define VTE_UNBLANK 0x0004
#define VTE_RESIZE 0x0008
#define VTE_VALID_MASK 0x000F

struct vt_event {
	abi_u32 event;   // in: the mask waited for; out: the event
	abi_u32 oldev;   // 1-based
	abi_u32 newev;   // 1-based
	abi_u32 pad[4];
};
ABI_ASSERT(sizeof(struct vt_event) == 28);

struct vt_setactivate {
	abi_u32 console; // 1-based
	struct vt_mode mode;
};
ABI_ASSERT(sizeof(struct vt_setactivate) == 12);
ABI_ASSERT(__builtin_offsetof(struct vt_setactivate, mode) == 4);

// The selection control and its subcommands (first byte of the argument).
#define TIOCLINUX 0x541C
#define TIOCL_SETSEL 2
#define TIOCL_PASTESEL 3
#define TIOCL_UNBLANKSCREEN 4
#define TIOCL_SELLOADLUT 5
#define TIOCL_GETSHIFTSTATE 6
#define TIOCL_GETMOUSEREPORTING 7
#define TIOCL_SETVESABLANK 10
#define TIOCL_SETKMSGREDIRECT 11
#define TIOCL_GETFGCONSOLE 12
#define TIOCL_SCROLLCONSOLE 13
#define TIOCL_BLANKSCREEN 14
#define TIOCL_BLANKEDSCREEN 15
#define TIOCL_GETKMSGREDIRECT 17

// Selection modes (the fifth value after TIOCL_SETSEL).
#define TIOCL_SELCHAR 0
#define TIOCL_SELWORD 1
#define TIOCL_SELLINE 2
#define TIOCL_SELPOINTER 3
#define TIOCL_SELCLEAR 4
#define TIOCL_SELMOUSEREPORT 16
#define TIOCL_SELBUTTONMASK 15

// The five values after the subcommand byte (unaligned in the argument).
struct tiocl_selection {
	abi_u16 xs, ys, xe, ye; // 1-based columns and rows
	abi_u16 sel_mode;
};
ABI_ASSERT(sizeof(struct tiocl_selection) == 10);

// Screen-memory devices: character major 7, bit 7 of the minor picks the
// attribute form ("vcsa"), whose contents start with this header.
#define VCS_MAJOR 7
#define VCS_ATTR_MINOR 128
struct vcs_header {
	abi_u8 rows, cols, x, y;
};
ABI_ASSERT(sizeof(struct vcs_header) == 4);
