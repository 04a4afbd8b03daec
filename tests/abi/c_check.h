/* c_check.h -- the C hosts' one assertion: reports the failed condition and counts it. */
#ifndef ISOKIT_TESTS_C_CHECK_H
#define ISOKIT_TESTS_C_CHECK_H

#include <stdio.h>

/* Counts failed conditions for the C host that includes it: CHECK adds to this file-local counter
   and carries on, and main turns the total into its exit code. */
static int failures = 0;
/* The do-while makes the macro one statement, so it can follow an unbraced if. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#endif
