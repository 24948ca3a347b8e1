/* Defines a single object-like macro and declares no function. */
#define UTIL 1
