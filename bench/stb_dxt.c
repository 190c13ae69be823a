/* The peer encoder stb_dxt (Debian's libstb-dev), compiled once for the benchmarks. */
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
