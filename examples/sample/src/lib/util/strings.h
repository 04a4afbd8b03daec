/* A file three directories down. */
#pragma once
const char *greeting(void);
