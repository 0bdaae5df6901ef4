// include/orvane/abi/termios.h: terminal settings as user space sees them: the
// termios record and its older forms, the flag and control-character
// values, the window size, the terminal ioctl numbers and the modem bits,
// all in this platform's numbering.
#pragma once
#include <orvane/abi/types.h>

#define NCCS 19
#define NCC 10

// The record user space reads and writes, and the one each line keeps.
struct termios {
	abi_u32 c_iflag;
	abi_u32 c_oflag;
	abi_u32 c_cflag;
	abi_u32 c_lflag;
	abi_u8 c_cc[NCCS];
	abi_u8 c_line;
	abi_u32 c_ispeed; // bits per second
	abi_u32 c_ospeed;
};
ABI_ASSERT(sizeof(struct termios) == 44);
ABI_ASSERT(__builtin_offsetof(struct termios, c_cc) == 16);
ABI_ASSERT(__builtin_offsetof(struct termios, c_line) == 35);
ABI_ASSERT(__builtin_offsetof(struct termios, c_ispeed) == 36);
ABI_ASSERT(__builtin_offsetof(struct termios, c_ospeed) == 40);

// The older form: the low 16 bits of each flag word and 10 characters.
struct termio {
	abi_u16 c_iflag;
	abi_u16 c_oflag;
	abi_u16 c_cflag;
	abi_u16 c_lflag;
	abi_u8 c_line;
	abi_u8 c_cc[NCC];
};
ABI_ASSERT(sizeof(struct termio) == 20);
ABI_ASSERT(__builtin_offsetof(struct termio, c_line) == 8);
ABI_ASSERT(__builtin_offsetof(struct termio, c_cc) == 9);

// The oldest forms.
struct sgttyb {
	abi_u8 sg_ispeed;
	abi_u8 sg_ospeed;
	abi_u8 sg_erase;
	abi_u8 sg_kill;
	abi_s16 sg_flags;
};
ABI_ASSERT(sizeof(struct sgttyb) == 6);

struct tchars {
	abi_u8 t_intrc;
	abi_u8 t_quitc;
	abi_u8 t_startc;
	abi_u8 t_stopc;
	abi_u8 t_eofc;
	abi_u8 t_brkc;
};
ABI_ASSERT(sizeof(struct tchars) == 6);

struct ltchars {
	abi_u8 t_suspc;
	abi_u8 t_dsuspc;
	abi_u8 t_rprntc;
	abi_u8 t_flushc;
	abi_u8 t_werasc;
	abi_u8 t_lnextc;
};
ABI_ASSERT(sizeof(struct ltchars) == 6);

struct winsize {
	abi_u16 ws_row;
	abi_u16 ws_col;
	abi_u16 ws_xpixel;
	abi_u16 ws_ypixel;
};
ABI_ASSERT(sizeof(struct winsize) == 8);

// What a driver's line counters report: the first 11 words are counted,
// the rest is room left as the caller provided it.
struct serial_icounter_struct {
	abi_s32 cts, dsr, rng, dcd;
	abi_s32 rx, tx;
	abi_s32 frame, overrun, parity, brk;
	abi_s32 buf_overrun;
	abi_s32 reserved[9];
};
ABI_ASSERT(sizeof(struct serial_icounter_struct) == 80);

// Control-character positions.
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VMIN 5
#define VEOL 6
#define VTIME 7
#define VEOL2 8
#define VSWTC 9
#define VWERASE 10
#define VREPRINT 11
#define VSUSP 12
#define VSTART 13
#define VSTOP 14
#define VLNEXT 15
#define VDISCARD 16

// Input flags.
#define IGNBRK 0x1u
#define BRKINT 0x2u
#define IGNPAR 0x4u
#define PARMRK 0x8u
#define INPCK 0x10u
#define ISTRIP 0x20u
#define INLCR 0x40u
#define IGNCR 0x80u
#define ICRNL 0x100u
#define IXON 0x200u
#define IXANY 0x800u
#define IUCLC 0x1000u // upper-case letters read as lower case (with IEXTEN)
#define IUTF8 0x4000u // continuation bytes take no column

// Output flags.
#define OPOST 0x1u
#define ONLCR 0x2u
#define OLCUC 0x4u // upper-case output
#define OCRNL 0x8u
#define ONOCR 0x10u
#define ONLRET 0x20u
#define TABDLY 0xc00u
#define TAB3 0xc00u // expand tabs to blanks

// Control flags. The low byte is the output speed code, bits 16-23 the
// input speed code (0: same as output).
#define CBAUD 0xffu
#define CSIZE 0x300u
#define CS5 0x000u
#define CS6 0x100u
#define CS7 0x200u
#define CS8 0x300u
#define CREAD 0x800u
#define PARENB 0x1000u
#define HUPCL 0x4000u
#define CLOCAL 0x8000u
#define CIBAUD 0xff0000u
#define IBSHIFT 16

// Local flags.
#define ECHOKE 0x1u  // erase a killed line character by character
#define ECHOE 0x2u
#define ECHOK 0x4u
#define ECHO 0x8u
#define ECHONL 0x10u
#define ECHOPRT 0x20u // erased characters printed between '\' and '/'
#define ECHOCTL 0x40u // control characters echo as '^' and a letter
#define ISIG 0x80u
#define ICANON 0x100u
#define IEXTEN 0x400u
#define TOSTOP 0x400000u
#define NOFLSH 0x80000000u

// Speed codes; BOTHER means the exact speed is in the speed field.
#define B0 0
#define B50 1
#define B75 2
#define B110 3
#define B134 4
#define B150 5
#define B200 6
#define B300 7
#define B600 8
#define B1200 9
#define B1800 10
#define B2400 11
#define B4800 12
#define B9600 13
#define B19200 14
#define B38400 15
#define B57600 16
#define B115200 17
#define B230400 18
#define B460800 19
#define B500000 20
#define B576000 21
#define B921600 22
#define B1000000 23
#define B1152000 24
#define B1500000 25
#define B2000000 26
#define B2500000 27
#define B3000000 28
#define B3500000 29
#define B4000000 30
#define BOTHER 31

// The old form's flags.
#define SG_CBREAK 0x02
#define SG_ECHO 0x08
#define SG_CRMOD 0x10
#define SG_RAW 0x20

// Flow (TCXONC) and flush (TCFLSH) arguments.
#define TCOOFF 0
#define TCOON 1
#define TCIOFF 2
#define TCION 3
#define TCIFLUSH 0
#define TCOFLUSH 1
#define TCIOFLUSH 2

// Packet-mode status bits, read by a pseudo-terminal master.
#define TIOCPKT_DATA 0x00
#define TIOCPKT_FLUSHREAD 0x01
#define TIOCPKT_FLUSHWRITE 0x02
#define TIOCPKT_STOP 0x04
#define TIOCPKT_START 0x08
#define TIOCPKT_NOSTOP 0x10
#define TIOCPKT_DOSTOP 0x20

// Modem lines.
#define TIOCM_DTR 0x002u
#define TIOCM_RTS 0x004u
#define TIOCM_CTS 0x020u
#define TIOCM_CAR 0x040u
#define TIOCM_RNG 0x080u
#define TIOCM_DSR 0x100u
#define TIOCM_OUT1 0x2000u
#define TIOCM_OUT2 0x4000u
#define TIOCM_LOOP 0x8000u
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RI TIOCM_RNG

// Terminal ioctls.
#define TIOCGETP 0x40067408u
#define TIOCSETP 0x80067409u
#define TIOCSETN 0x8006740au
#define TIOCSETC 0x80067411u
#define TIOCGETC 0x40067412u
#define TCGETS 0x402c7413u
#define TCSETS 0x802c7414u
#define TCSETSW 0x802c7415u
#define TCSETSF 0x802c7416u
#define TCGETA 0x40147417u
#define TCSETA 0x80147418u
#define TCSETAW 0x80147419u
#define TCSETAF 0x8014741cu
#define TCSBRK 0x2000741du
#define TCXONC 0x2000741eu
#define TCFLSH 0x2000741fu
#define TIOCGWINSZ 0x40087468u
#define TIOCSWINSZ 0x80087467u
#define TIOCOUTQ 0x40047473u
#define TIOCGLTC 0x40067474u
#define TIOCSLTC 0x80067475u
#define TIOCSPGRP 0x80047476u
#define TIOCGPGRP 0x40047477u
#define TIOCEXCL 0x540cu
#define TIOCNXCL 0x540du
#define TIOCSCTTY 0x540eu
#define TIOCSTI 0x5412u
#define TIOCMGET 0x5415u
#define TIOCMBIS 0x5416u
#define TIOCMBIC 0x5417u
#define TIOCMSET 0x5418u
#define TIOCGSOFTCAR 0x5419u
#define TIOCSSOFTCAR 0x541au
#define TIOCCONS 0x541du
#define TIOCPKT 0x5420u
#define TIOCNOTTY 0x5422u
#define TIOCSETD 0x5423u
#define TIOCGETD 0x5424u
#define TCSBRKP 0x5425u
#define TIOCSBRK 0x5427u
#define TIOCCBRK 0x5428u
#define TIOCGSID 0x5429u
#define TIOCGPTN 0x40045430u
#define TIOCSPTLCK 0x80045431u
#define TIOCGLCKTRMIOS 0x5456u
#define TIOCSLCKTRMIOS 0x5457u
#define TIOCGICOUNT 0x545du
