// The floors the listings are measured against: the least a program can do to read a
// folder (readdir alone), and to read it in time order (readdir, stat, sort; and the same
// with fstatat).
#pragma once

namespace scanbench {

// Reads every entry of `folder` and looks at its type and name; returns the number of
// regular files, or -1 when the folder cannot be opened.
int BareReaddir(const char* folder);

// Reads every entry, stats each regular file through one reused path buffer, keeps
// (time, name) in one flat arena and sorts it newest first; returns the number kept,
// or -1.
int BareReaddirStatSort(const char* folder);

// The same with each status read relative to the open folder (fstatat on its descriptor):
// the least a time-ordered listing that reads its times that way must do.
int BareReaddirFstatatSort(const char* folder);

// Makes a folder of `entries` entries under `parent` as a camera would: 90% JPEGs,
// 5% MP4 videos, 4% other files, 1% sub-folders, with distinct modification times.
// Returns false when any entry cannot be made.
bool MakeBenchFolder(const char* parent, int entries);

}  // namespace scanbench
