// The two folder listings and the file time, as plain functions over file-system paths
// (standard UTF-8 bytes); FolderScannerJni.cpp converts Java's strings around them.
//
// The listing text: one line per listed entry, each a kind marker ("\nI" picture,
// "\nV" video, "\nD" directory) followed by the entry's name, then "\n" and the number
// of file lines in decimal. Names go out in Java's modified UTF-8 (a character beyond
// U+FFFF as two 3-byte halves), ready for NewStringUTF. A listing with no line is no
// text at all: the result is then empty, and the native returns null.
#pragma once

#include <cstdint>

#include "support/String.h"

namespace zelt {

// Listing flags; only the low eight bits of a flags value are read.
constexpr int SCAN_DIRS = 0x01;     // list sub-directories as "\nD" lines
constexpr int SCAN_HIDDEN = 0x02;   // take names that begin with "." ("." and ".." never)
constexpr int SCAN_VIDEOS = 0x04;   // take files whose kind is the video marker
constexpr int SCAN_NOMEDIA = 0x08;  // yield nothing when the folder holds ".nomedia"
constexpr int SCAN_SORT_MASK = 0xF0;      // 0: directory order; else by modification time
constexpr int SCAN_SORT_TIME_ASC = 0x10;  // oldest first; any other non-zero value newest first

// The picture listing of `folderPath` into the fresh, empty `text`: pictures, and on
// request videos and sub-directories, in one pass over the directory. The type of an
// entry comes from its directory entry: only regular files and directories are
// listed, never links or entries of unknown type. With a sort value the directory
// lines (in directory order) come first, then the files by time. `text` stays empty
// for a folder that cannot be opened, holds nothing to list, or holds ".nomedia"
// under SCAN_NOMEDIA. Needs the media type table (FileType.h); before it is built no
// file is listed.
void ScanPictures(const char* folderPath, int flags, StringT<char>* text);

// The sub-folder listing of `folderPath` into the fresh, empty `text`: "\nD" lines
// only, links to folders and entries of unknown type included after a stat. Reads
// SCAN_HIDDEN and the sort field; the count is the number of lines. `text` stays empty
// for a folder that cannot be opened or has no sub-folder.
void ScanFolders(const char* folderPath, int flags, StringT<char>* text);

// Modification time of `path` (links followed) in seconds since 1970, cut to 32 bits;
// 0 when its status cannot be read.
int32_t GetFileTime(const char* path);

}  // namespace zelt
