// Loads the built shared library at run time, the way a host program does, and calls its export.
#include "reconvert.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Library {
#if defined(_WIN32)
    HMODULE handle = nullptr;
    Library() {
        // The test program and the DLL share one folder; load it by name, as a host beside it would.
        std::wstring name;
        for (const char* c = CONVERTER_LIBRARY_NAME; *c; ++c) name += static_cast<wchar_t>(*c);
        handle = LoadLibraryW(name.c_str());
    }
    ~Library() {
        if (handle) FreeLibrary(handle);
    }
    reconvert_dxt3_fn function() const {
        return handle ? reinterpret_cast<reconvert_dxt3_fn>(reinterpret_cast<void*>(GetProcAddress(handle, "reconvert_dxt3"))) : nullptr;
    }
#else
    void* handle = nullptr;
    Library() { handle = dlopen(CONVERTER_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle) dlclose(handle);
    }
    reconvert_dxt3_fn function() const {
        return handle ? reinterpret_cast<reconvert_dxt3_fn>(dlsym(handle, "reconvert_dxt3")) : nullptr;
    }
#endif
};

TEST(HostCall, NullPathAnswersOne) {
    Library library;
    ASSERT_NE(library.handle, nullptr);
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    EXPECT_EQ(reconvert(nullptr), 1);
}

TEST(HostCall, MissingFileAnswersOne) {
    Library library;
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    EXPECT_EQ(reconvert(u"no-such-texture.dds"), 1);
}

}  // namespace
