// include/orvane/abi/types.h: the fixed-width types of the records user
// space shares with the kernel. The compiler's own type macros, so the
// set needs no header of the C library or of the kernel and reads the same
// as C (the guest programs) and as C++ (the kernel, either build).
#pragma once

typedef __UINT8_TYPE__ abi_u8;
typedef __UINT16_TYPE__ abi_u16;
typedef __UINT32_TYPE__ abi_u32;
typedef __UINT64_TYPE__ abi_u64;
typedef __INT8_TYPE__ abi_s8;
typedef __INT16_TYPE__ abi_s16;
typedef __INT32_TYPE__ abi_s32;
typedef __INT64_TYPE__ abi_s64;

// A layout check that reads alike in both languages.
#ifdef __cplusplus
#define ABI_ASSERT(...) static_assert(__VA_ARGS__)
#else
#define ABI_ASSERT(...) _Static_assert(__VA_ARGS__, #__VA_ARGS__)
#endif

ABI_ASSERT(sizeof(abi_u8) == 1 && sizeof(abi_u16) == 2 && sizeof(abi_u32) == 4 && sizeof(abi_u64) == 8);
