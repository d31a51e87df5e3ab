// The one writer of every file the record stores keep (tables, chart snapshots, received assets):
// a file is replaced whole or not at all. Called by the stores in src/records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace clankrow {

// Replaces `path` with `bytes`:
//   1. write a new temporary file beside it (same folder, so the rename cannot cross devices),
//      checking every write, then fsync and close it;
//   2. rename it over `path`, then fsync the folder so the new name survives a power loss.
// A crash at any moment leaves either the old or the new file whole (a crash before the rename may
// leave a hidden ".<name>.tmp-*" file behind). On failure the old file is untouched, the temporary
// is removed, false is returned and `error`, when given, receives one message. The folder is not
// created here. A new file gets mode 0666 less the umask; a replaced file keeps its mode.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace clankrow
