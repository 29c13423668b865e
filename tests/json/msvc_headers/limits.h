/*
 * Defines INT_MAX for a 32-bit int, the one limit here.
 */
#pragma once
#define INT_MAX 2147483647
