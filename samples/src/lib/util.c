/* Defines one function that takes no arguments and returns 1. */
int util(void) { return 1; }
