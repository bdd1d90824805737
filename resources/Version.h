// The one version of keltmpxx: the DLL's and the probe's version blocks, the
// probe's --version and the package name all come from these four numbers.
#pragma once

#define KELTMPXX_VERSION_MAJOR 6
#define KELTMPXX_VERSION_MINOR 14
#define KELTMPXX_VERSION_BUILD 11
#define KELTMPXX_VERSION_REVISION 21

// The day this version was released (month/day/year), the date of the
// driver package's INF.
#define KELTMPXX_RELEASE_DATE "12/26/2026"

#define KELTMPXX_STRINGIZE_(x) #x
#define KELTMPXX_STRINGIZE(x) KELTMPXX_STRINGIZE_(x)

// For FILEVERSION and PRODUCTVERSION: 6,14,11,21.
#define KELTMPXX_VERSION_FIXED \
    KELTMPXX_VERSION_MAJOR, KELTMPXX_VERSION_MINOR, KELTMPXX_VERSION_BUILD, KELTMPXX_VERSION_REVISION
// For the version strings: "6, 14, 11, 21".
#define KELTMPXX_VERSION_TEXT                                                \
    KELTMPXX_STRINGIZE(KELTMPXX_VERSION_MAJOR)                               \
    ", " KELTMPXX_STRINGIZE(KELTMPXX_VERSION_MINOR) ", " KELTMPXX_STRINGIZE( \
        KELTMPXX_VERSION_BUILD) ", " KELTMPXX_STRINGIZE(KELTMPXX_VERSION_REVISION)
// For people and file names: "6.14.11.21".
#define KELTMPXX_VERSION_DOTTED                                            \
    KELTMPXX_STRINGIZE(KELTMPXX_VERSION_MAJOR)                             \
    "." KELTMPXX_STRINGIZE(KELTMPXX_VERSION_MINOR) "." KELTMPXX_STRINGIZE( \
        KELTMPXX_VERSION_BUILD) "." KELTMPXX_STRINGIZE(KELTMPXX_VERSION_REVISION)
