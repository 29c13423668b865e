/*
 * Makes jmp_buf an array type, so calls receive its address.
 */
#pragma once
typedef int jmp_buf[64];
