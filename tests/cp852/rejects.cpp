// Compiles only while every character of the literal has a code page 852
// byte; with UNMAPPED defined it must not compile.
#include "cp852.h"

#ifdef UNMAPPED
const char* text = "Cena w €"_cp;
#else
const char* text = "Cena w zł"_cp;
#endif
