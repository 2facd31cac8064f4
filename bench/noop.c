// SPDX-License-Identifier: MIT
/* The startup floor: a C program that does nothing. */
int main(void) { return 0; }
