// include/orvane/sections.h: the image's marks, from the linker script.
#pragma once

extern "C" {
extern char _stext[], _etext[], _sinittext[], _einittext[];
extern char _sdata[], _edata[], __bss_start[], __bss_stop[], __init_begin[], __init_end[];
}
