// asm/reg.h: e500 special-purpose register numbers and machine-state bits,
// usable from C++ and assembly alike.
#pragma once
#include <orvane/abi/reg.h>

// Machine state register: the bits are the ABI set's.
#define MSR_KERNEL (MSR_CE | MSR_ME | MSR_RI) // 0x00021002
#define MSR_USER (MSR_KERNEL | MSR_PR | MSR_EE | MSR_IS | MSR_DS)

// Special-purpose registers.
#define SPRN_XER 1
#define SPRN_LR 8
#define SPRN_CTR 9
#define SPRN_DEAR 61
#define SPRN_ESR 62
#define SPRN_IVPR 63
#define SPRN_DEC 22
#define SPRN_SRR0 26
#define SPRN_SRR1 27
#define SPRN_PID 48
#define SPRN_PID0 48
#define SPRN_CSRR0 58
#define SPRN_CSRR1 59
#define SPRN_DECAR 54
#define SPRN_TBRL 268
#define SPRN_TBRU 269
#define SPRN_SPRG0 272
#define SPRN_SPRG1 273
#define SPRN_SPRG2 274
#define SPRN_SPRG3 275
#define SPRN_SPRG3R 259
#define SPRN_SPRG4 276
#define SPRN_SPRG5 277
#define SPRN_SPRG6 278
#define SPRN_SPRG7 279
#define SPRN_SPRG4R 260
#define SPRN_SPRG5R 261
#define SPRN_SPRG6R 262
#define SPRN_SPRG7R 263
#define SPRN_TBWL 284
#define SPRN_TBWU 285
#define SPRN_PIR 286
#define SPRN_PVR 287
#define SPRN_DBSR 304
#define SPRN_DBCR0 308
#define SPRN_DBCR1 309
#define SPRN_DBCR2 310
#define SPRN_IAC1 312
#define SPRN_IAC2 313
#define SPRN_DAC1 316
#define SPRN_DAC2 317
#define SPRN_TSR 336
#define SPRN_TCR 340
#define SPRN_IVOR0 400
#define SPRN_IVOR1 401
#define SPRN_IVOR2 402
#define SPRN_IVOR3 403
#define SPRN_IVOR4 404
#define SPRN_IVOR5 405
#define SPRN_IVOR6 406
#define SPRN_IVOR7 407
#define SPRN_IVOR8 408
#define SPRN_IVOR9 409
#define SPRN_IVOR10 410
#define SPRN_IVOR11 411
#define SPRN_IVOR12 412
#define SPRN_IVOR13 413
#define SPRN_IVOR14 414
#define SPRN_IVOR15 415
#define SPRN_IVOR32 528
#define SPRN_IVOR33 529
#define SPRN_IVOR34 530
#define SPRN_IVOR35 531
#define SPRN_IVOR36 532
#define SPRN_IVOR37 533
#define SPRN_SPEFSCR 512
#define SPRN_L1CFG0 515
#define SPRN_L1CFG1 516
#define SPRN_L2CSR0 1017
#define SPRN_MCSRR0 570
#define SPRN_MCSRR1 571
#define SPRN_MCSR 572
#define SPRN_MCAR 573
#define SPRN_DSRR0 574
#define SPRN_DSRR1 575
#define SPRN_SPRG8 604
#define SPRN_SPRG9 605
#define SPRN_MAS0 624
#define SPRN_MAS1 625
#define SPRN_MAS2 626
#define SPRN_MAS3 627
#define SPRN_MAS4 628
#define SPRN_MAS6 630
#define SPRN_PID1 633
#define SPRN_PID2 634
#define SPRN_TLB0CFG 688
#define SPRN_TLB1CFG 689
#define SPRN_MAS7 944
#define SPRN_HID0 1008
#define SPRN_HID1 1009
#define SPRN_L1CSR0 1010
#define SPRN_L1CSR1 1011
#define SPRN_MMUCSR0 1012
#define SPRN_BUCSR 1013
#define SPRN_MMUCFG 1015
#define SPRN_SVR 1023

// Timer control and status.
#define TSR_ENW 0x80000000
#define TSR_WIS 0x40000000
#define TSR_WRS_MASK 0x30000000 // the last reset's cause; non-zero: the watchdog
#define TSR_DIS 0x08000000
#define TSR_FIS 0x04000000
#define TCR_WP_MASK 0xC0000000u    // low two bits of the watchdog's time-base bit selector
#define TCR_WRC_MASK 0x30000000u   // what an expiry with the interrupt pending does
#define TCR_WRC_RESET 0x20000000u  // ... reset the board
#define TCR_WIE 0x08000000u
#define TCR_WPEXT_MASK 0x001E0000u // the selector's high four bits
#define TCR_DIE 0x04000000
#define TCR_ARE 0x00400000

// Exception syndrome.
#define ESR_PIL 0x08000000 // illegal instruction
#define ESR_PPR 0x04000000 // privileged
#define ESR_PTR 0x02000000 // trap
#define ESR_ST 0x00800000  // store
#define ESR_DLK 0x00200000 // data cache locking
#define ESR_ILK 0x00100000 // instruction cache locking
#define ESR_BO 0x00020000
#define ESR_SPV 0x00000080

// Debug control.
#define DBCR0_IDM 0x40000000
#define DBCR0_IC 0x08000000
#define DBCR0_BT 0x04000000
#define DBCR0_DAC1R 0x00080000
#define DBCR0_DAC1W 0x00040000

// Hardware implementation register 0.
#define HID0_EMCP 0x80000000
#define HID0_DOZE 0x00800000
#define HID0_NAP 0x00400000
#define HID0_SLEEP 0x00200000
#define HID0_TBEN 0x00004000
#define HID0_DCFA 0x00000040
#define HID0_DBG_LEVEL 0x00000100

// L2 cache control: flush, cleared by the core when done.
#define L2CSR0_L2FL 0x00000800

// L1 cache control.
#define L1CSR0_CPE 0x00010000
#define L1CSR0_CLFC 0x00000100
#define L1CSR0_DCFI 0x00000002
#define L1CSR0_DCE 0x00000001
#define L1CSR1_ICFI 0x00000002
#define L1CSR1_ICE 0x00000001

#ifndef __ASSEMBLY__
#include <orvane/compiler.h>
#define mfspr(rn) ({ unsigned long __v; __asm__ __volatile__("mfspr %0," __stringify(rn) : "=r"(__v)); __v; })
#define mtspr(rn, v) __asm__ __volatile__("mtspr " __stringify(rn) ",%0" ::"r"((unsigned long)(v)) : "memory")
#endif
