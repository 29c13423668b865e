#pragma once
typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;
#define INT32_MAX 2147483647
#if defined(_WIN64)
typedef unsigned long long uintptr_t;
#define SIZE_MAX 0xffffffffffffffffull
#else
typedef unsigned int uintptr_t;
#define SIZE_MAX 0xffffffffu
#endif
