// asm/ppc-opcode.h: instruction words the kernel writes or recognises when
// it patches its own code.
#pragma once

#define PPC_INST_NOP 0x60000000u
#define PPC_INST_SYNC 0x7c0004acu
#define PPC_INST_LWSYNC 0x7c2004acu
#define PPC_INST_ISYNC 0x4c00012cu
#define PPC_INST_BLR 0x4e800020u

// Branch forms: I-form (primary opcode 18) and B-form (primary opcode 16).
#define PPC_INST_BRANCH 0x48000000u
#define PPC_INST_BRANCH_COND 0x40000000u
#define PPC_OPCODE_SHIFT 26
#define PPC_OPCODE_BRANCH 18u
#define PPC_OPCODE_BRANCH_COND 16u
#define PPC_BRANCH_LK 0x1u
#define PPC_BRANCH_AA 0x2u
#define PPC_BRANCH_LI_MASK 0x03fffffcu
#define PPC_BRANCH_BD_MASK 0x0000fffcu
// BO, BI and the AA/LK bits of a conditional branch.
#define PPC_BRANCH_COND_FLAGS 0x03ff0003u
