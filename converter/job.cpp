#include "converter/job.h"

namespace texconv {

int32_t reconvert(const char16_t* path) {
    if (path == nullptr) return status_load_failed;
    // Loading arrives with the DDS layer; until then every file counts as not loadable.
    return status_load_failed;
}

}  // namespace texconv
