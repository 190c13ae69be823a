// A power cut, for the fault build only: a model of a disk that keeps a file's bytes only once they are flushed, and
// a folder's names only once the folder is flushed (or, as some file systems do, every rename in order), cut at a
// numbered operation of the file layer. Test-only global state, configured from the environment of the process:
//   CONVERTER_POWER_ROOT     the folder whose contents the model keeps (a snapshot is taken at the first call)
//   CONVERTER_POWER_CUT      the power goes just before this counted operation (from 1); unset or 0: never
//   CONVERTER_POWER_RENAMES  "flushed" (a name lasts once its folder is flushed) or "all" (every name change lasts)
//   CONVERTER_POWER_COUNT    a file that receives the number of counted operations when the process ends
// At the cut the root is rewritten as the disk would hold it after the power came back, and the process ends at once
// with status power_cut_status. Counted: every call that writes, flushes, renames or removes.
#pragma once

#include "platform/file.h"

namespace converter::power {

constexpr int power_cut_status = 99;

// Before a counted call: the cut falls here when its number has come.
void before_change();
// After a successful flush of `file`: its bytes now last.
void file_flushed(const FileHandle& file);
// After a successful flush of the folder holding `path` (or of the folder `path` itself): its names now last.
void folder_flushed(const char16_t* path, bool is_folder);
// After a file was created: its name's inode holds a new, still empty file.
void file_created(const FileHandle& file);

}  // namespace converter::power
