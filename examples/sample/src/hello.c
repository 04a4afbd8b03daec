/*
 * Prints one fixed line to standard output and returns success.
 */
#include <stdio.h>

int main(void) {
    puts("hello from inside an ISO 9660 image");
    return 0;
}
