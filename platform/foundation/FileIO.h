#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::FileIO {

// The most descriptors that files written and waiting for their sync to storage keep open (see
// writeFileAtomically and appendAndSync).
inline constexpr std::size_t kMaxDescriptorsAwaitingSync = 32;

// Reads a whole file; nothing when it cannot be read.
VESKPLATFORM_EXPORT std::optional<std::string> readFile(const std::string& path);

// Writes `bytes` to `path` atomically: a temporary copy in the same folder (see
// createTemporaryCopy), given mode `mode`, renamed over the target. When it returns true the new
// content is what every reader sees, and a killed process leaves either the old or the new content
// (at worst also a temporary copy that removeStaleTemporaryCopies recognises). The sync to storage
// of the file and its folder (which only a power cut needs) runs afterwards on the platform's I/O
// thread, never on the caller's. The files waiting for that sync hold at most
// kMaxDescriptorsAwaitingSync descriptors between them, however many are waiting: a burst of
// writes never runs the process out of descriptors, and no writer waits for a sync.
VESKPLATFORM_EXPORT bool writeFileAtomically(const std::string& path, const std::string& bytes,
                                             mode_t mode);
// Waits until every file written so far by writeFileAtomically is synced to storage. Runs by
// itself at exit; a host calls it when it is about to be stopped (the app moving to the
// background on a phone).
VESKPLATFORM_EXPORT void flushPendingSyncs();
// Adds `bytes` at the end of the file, creating it with `mode` when missing; a plain append (no
// sync), written whole unless the write fails. False when the file cannot be opened or written.
VESKPLATFORM_EXPORT bool appendToFile(const std::string& path, const std::string& bytes,
                                      mode_t mode);
// Adds `bytes` at the end of the file, creating it with `mode` when missing, whole or not at all:
// a write that fails part-way is cut back off, so the file ends as it did. When it returns true
// the bytes are what every reader sees, and a killed process keeps them; as for
// writeFileAtomically, the sync to storage (of the file, and of its folder's entry) runs afterwards
// on the platform's I/O thread (on the caller's in a forked copy of the process). For journals
// whose every line must outlive the process that added it; the caller makes one append of a file
// at a time. False when the file cannot be opened or written.
VESKPLATFORM_EXPORT bool appendAndSync(const std::string& path, const std::string& bytes,
                                       mode_t mode);

// Writes `bytes` over the end of the file at `path` from offset `at` on, when the file is `size`
// bytes long (false, and nothing written, when it is missing or of another size): the bytes from
// `at` on are replaced, and the file grows by what `bytes` adds. For a file that gains an entry
// in place of its closing bytes (a list's "]" becoming ",<entry>]"), at the cost of the entry,
// not of the file. A write that fails part-way is undone, so the file ends as it did; a process
// killed in the middle of it leaves a torn end that the file's reader must take as damage. The
// sync to storage runs afterwards on the platform's I/O thread, as for appendAndSync. The caller
// makes one write of a file at a time.
VESKPLATFORM_EXPORT bool overwriteTail(const std::string& path, std::size_t size, std::size_t at,
                                       const std::string& bytes);

// A new, empty temporary copy for `path`, open for writing (close-on-exec), created with mode 0600
// whatever the umask, named "." + <file name> + ".tmp-" + six random letters or digits, in the
// folder of `path`. `fd` is -1 when it cannot be made.
struct VESKPLATFORM_EXPORT TemporaryCopy {
  int fd = -1;
  std::string path;
};
VESKPLATFORM_EXPORT TemporaryCopy createTemporaryCopy(const std::string& path);

// Removes the temporary copies of `path` that writers killed before their rename left in its
// folder (also the "." + <file name> + "." + six letters or digits form that older versions
// used); returns how many were removed. The caller makes sure that no writer of `path` is running
// (the stores call it under their lock, when they open the file).
VESKPLATFORM_EXPORT std::size_t removeStaleTemporaryCopies(const std::string& path);
// removeStaleTemporaryCopies, done once per process and file: only a process killed before this
// one started can have left copies, so the first open of a store sweeps and later opens do not
// (a forked child is a process of its own and sweeps again). Thread-safe; returns how many were
// removed (0 after the first call for `path`).
VESKPLATFORM_EXPORT std::size_t removeStaleTemporaryCopiesOnce(const std::string& path);

// Moves a damaged file out of the way, to `path` + ".damaged" (replacing an earlier damaged copy,
// so at most one is kept); its new path, or nothing when it could not be moved.
VESKPLATFORM_EXPORT std::optional<std::string> setAside(const std::string& path);

// Keeps `bytes` (what a damaged file held) beside `path`, synced, at the first of `path` +
// ".damaged", ".damaged-2", ".damaged-3"... that does not exist yet: an earlier copy is never
// replaced. For files whose every damage must stay to be looked at; the copy's path, or nothing
// when it could not be written.
VESKPLATFORM_EXPORT std::optional<std::string> keepCopy(const std::string& path,
                                                        const std::string& bytes);
// The newest copy keepCopy kept of `path`: the last of `path` + ".damaged", ".damaged-2"... before
// the first that does not exist (the one the next keepCopy takes); nothing when there is none.
VESKPLATFORM_EXPORT std::optional<std::string> newestCopy(const std::string& path);

// Creates a folder and its missing parents; the last component gets `mode` (existing folders are
// tightened to it when `enforceMode`). Returns false when the folder cannot be made.
VESKPLATFORM_EXPORT bool makeDirectories(const std::string& path, mode_t mode,
                                         bool enforceMode = false);

// makeDirectories, done once per process and folder: a folder made (or found, and tightened when
// `enforceMode`) before is taken as there. For folders that the hot paths look up on every call.
VESKPLATFORM_EXPORT bool makeDirectoriesOnce(const std::string& path, mode_t mode, bool enforceMode = false);

VESKPLATFORM_EXPORT std::string joinPath(const std::string& folder, const std::string& component);

}  // namespace VeskPlatform::FileIO
