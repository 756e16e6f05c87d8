/* The cross C library's headers are built for hard float only, yet libstdc++'s
   freestanding headers (<cstdint>, <cstdarg>) pull in its features.h, which asks
   for the soft-float list of unimplemented C library functions. The loader links
   no C library, so that list is empty. */
