// ExifParser: the record behind one opened JPEG, from the segment walk that fills it
// to the orientation writer that changes the file.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "support/Array.h"

namespace zelt {

// One parsed TIFF directory entry. `data` points into the parser's exifData: at the
// entry's own 4-byte value field when size <= 4, else at the out-of-line value.
struct ExifTag {
  uint16_t tag;
  uint16_t type;   // TIFF field type, 0 to 12
  uint32_t count;  // number of components
  uint32_t size;   // count x component size, in bytes
  uint8_t* data;
};

// TIFF 6.0 field types.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeSByte = 6;
constexpr uint16_t kTypeUndefined = 7;
constexpr uint16_t kTypeSShort = 8;
constexpr uint16_t kTypeSLong = 9;
constexpr uint16_t kTypeSRational = 10;
constexpr uint16_t kTypeFloat = 11;
constexpr uint16_t kTypeDouble = 12;
constexpr uint16_t kTypeLast = kTypeDouble;

// Component size of each type; 0 for type 0.
extern const uint8_t s_TiffTypeSizes[kTypeLast + 1];

// Tags the reader takes out of the lists and holds as fields or follows.
constexpr uint16_t kTagOrientation = 0x0112;                 // 274
constexpr uint16_t kTagJpegInterchangeFormat = 0x0201;       // 513, thumbnail offset
constexpr uint16_t kTagJpegInterchangeFormatLength = 0x0202; // 514, thumbnail length
constexpr uint16_t kTagExifIfdPointer = 0x8769;              // 34665
constexpr uint16_t kTagGpsIfdPointer = 0x8825;               // 34853
constexpr uint16_t kTagInteropIfdPointer = 0xA005;           // 40965
// Listed like any other tag, but a rebuild keeps its value's offset (see RebuildExif).
constexpr uint16_t kTagMakerNote = 0x927C;                   // 37500

// Bound on the entries parsed per block. A directory may be reached many times over
// (links back to itself, many pointers to one sub-directory), so a small crafted
// block could otherwise demand work growing as the fourth power of its entry count.
// Real camera blocks hold a few hundred entries; an IFD0 linked to itself five deep
// with a full 64 KiB of entries stays far below this.
constexpr uint32_t kMaxEntriesPerBlock = 1u << 17;

// The container a handle was opened on, told by the file's first bytes. Only a JPEG is
// ever written; the others are read for their header and EXIF block alone.
enum class ImageFormat : uint8_t { kJpeg, kHeif, kAvif, kWebp, kPng };

class ExifParser {
 public:
  int fd = -1;                          // owned; -1 = none
  bool motorolaOrder = false;           // held block is "MM" (big-endian)
  int width = 0;                        // pixels per line, from the last frame header
  int height = 0;                       // lines, from the last frame header
  int orientation = 0;                  // EXIF orientation 1..8, 0 = none
  uint32_t orientationEntryOffset = 0;  // its 12-byte entry, from the TIFF header; 0 = none
  // The first Orientation entry of IFD0 and of IFD1 (the thumbnail's directory), from the
  // TIFF header; 0 = none. Other readers take IFD0's, so a rotation writes there, and
  // writes IFD1's too so that no reader of the thumbnail's directory disagrees.
  uint32_t ifd0OrientationOffset = 0;
  uint32_t ifd1OrientationOffset = 0;
  // IFD0's TIFF offset, and whether a directory pointer or a next link of the block leads
  // back to it: a rebuild that moved IFD0 would leave that link pointing at a directory
  // readers then take for another one, so it refuses.
  uint32_t ifd0Offset = 0;
  bool ifd0LinkedBack = false;
  // An APP1 segment began "Exif\0\0" but the reader refused its block: a new block put
  // in front of it would hide what other readers still read there.
  bool exifUnread = false;
  uint32_t thumbnailOffset = 0;         // from the TIFF header; 0 = none
  uint32_t thumbnailLength = 0;         // bytes
  uint32_t exifFileOffset = 0;          // file offset of the held APP1 payload; 0 = none
  uint32_t exifSize = 0;                // bytes in exifData
  uint8_t* exifData = nullptr;          // the whole APP1 payload; TIFF header 6 bytes in
  ArrayT<ExifTag>* tags = nullptr;      // IFD0, Exif, Interop and IFD1 entries, flattened
  ArrayT<ExifTag>* gpsTags = nullptr;   // GPS directory entries

  // File offset of the held segment's first byte (its 0xFF, or its marker code when
  // none preceded it) and the payload length the file holds there; both 0 when no
  // EXIF block was taken. The writer places the rewritten segment by these, not by
  // exifFileOffset - 4, and never writes a payload longer than diskPayloadSize
  // without first growing the file.
  uint32_t segmentFileOffset = 0;
  uint32_t diskPayloadSize = 0;
  // Entries parsed so far in the current block, against kMaxEntriesPerBlock.
  uint32_t entriesParsed = 0;

  // What the writer keeps beside the walk's record.
  // Opened for metadata only (OpenFD's readOnly): SetOrientation never writes then,
  // whatever the descriptor allows.
  bool openedReadOnly = false;
  // A failed allocation lost part of the read (a list, its growth, the payload's
  // buffer): the lists may lack entries, so the rebuild road, which writes them back as
  // the new block, refuses. The 12-byte entry road does not depend on them.
  bool readIncomplete = false;
  // The file's length as last read or written; -1 when not known (a parser made by
  // OpenFD alone), which leaves that check out.
  int64_t knownFileSize = -1;
  // The descriptor is one this parser opened for reading and writing, not for
  // appending (a read-write open by path, or the new file that replaced the photo): its
  // access mode needs no asking. The device and inode it was opened on, 0 when not
  // known, which the write lock takes as they are rather than ask again.
  bool openedWritable = false;
  uint64_t knownDevice = 0;
  uint64_t knownInode = 0;
  // The file had a name when it was opened (an anonymous one, memfd say, never has): one
  // it has lost since was removed or renamed over, and is not written.
  bool knownLinked = false;
  // A read-write handle opened by path: the path as given, null otherwise (or where its
  // copy could not be allocated: the handle then rotates as a descriptor handle does).
  // A rotation checks that it still leads to the file; only the growing one, which
  // writes a new file beside the photo and renames it over, opens the folder.
  char* openedPath = nullptr;
  // What the first bytes named; OpenFD sets it before any reader fills the record.
  ImageFormat format = ImageFormat::kJpeg;
  // The segment as the file holds it, kept where it no longer equals the held block (a
  // rebuild whose write failed): `diskSegmentLength` bytes from segmentFileOffset.
  uint8_t* diskSegment = nullptr;
  uint32_t diskSegmentLength = 0;

  ExifParser() = default;
  ~ExifParser() { Close(); }
  ExifParser(const ExifParser&) = delete;
  ExifParser& operator=(const ExifParser&) = delete;

  // The segment walk: SOI, then marker segments up to the start of scan.
  bool OpenFD(int descriptor, bool readOnly);
  // Releases everything; close()'s result, or -1 when no descriptor was held.
  int Close();
  // What jniOpen and jniOpenFD do past the JNI: open the path (or duplicate the caller's
  // descriptor), refuse anything but a regular file without blocking on it, walk, and
  // for a read-write path keep what the growing rotation needs. False: the walk's false,
  // or the file could not be had; the parser then holds at most a descriptor to close.
  bool OpenPath(const char* path, bool readOnly);
  bool OpenDuplicate(int callerFd, bool readOnly);
  // The writer's own state (folder, name, kept segment), released by Close.
  void ReleaseWriterState();

  // EXIF block reader. ParseExif reads `size` bytes at the descriptor's position;
  // TakeExifBlock parses a payload already read, owning `block` from then on (it is
  // kept as exifData on success and freed on refusal).
  bool ParseExif(unsigned int size);
  bool TakeExifBlock(uint8_t* block, uint32_t size);
  enum class Ifd : uint8_t { kIfd0, kIfd1, kOther };
  bool ProcessExifDir(uint8_t* dir, uint8_t* tiffStart, uint8_t* blockEnd, bool gps, int level,
                      Ifd which = Ifd::kOther);
  bool ParseTag(ExifTag& element, uint8_t* entry, uint8_t* tiffStart, uint8_t* blockEnd);
  int32_t GetIntegerValue(const ExifTag& entry) const;
  int Degrees() const;

  // Tag values.
  int32_t Get32S(const uint8_t* p) const;
  double GetRealValue(unsigned short type, const uint8_t* p) const;
  // First entry of the chosen list whose tag equals `tag`; null when none.
  const ExifTag* FindTag(int32_t tag, bool gps) const;

  // Rebuild and orientation writer.
  void FillIntEntry(uint16_t tag, uint16_t type, uint32_t value, uint8_t* dst) const;
  // The held block with an IFD0 that holds `orientation`: with no block, one of IFD0
  // and that entry alone; else the old bytes where they were and IFD0 written anew after
  // them. The record then describes the new block. False, with nothing changed, when
  // memory runs out or the block would be past what an APP1 segment carries.
  bool RebuildExif();
  bool SetOrientation(int newOrientation);
};

}  // namespace zelt
