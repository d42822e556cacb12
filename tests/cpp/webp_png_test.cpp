// WebP and PNG headers through the same open as a JPEG: the size, the EXIF chunk in the
// layouts writers use, and damaged files that must give a clear failure or a sane handle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "fixtures/Builder.h"
#include "fixtures/Corpus.h"
#include "fixtures/TempFile.h"
#include "support/Bytes.h"

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::PngBuilder;
using fixtures::TempFile;
using fixtures::WebpBuilder;
using zelt::ExifParser;
using zelt::ImageFormat;

namespace {

// These values feed the builders: kTagMake names the text entry that shows whether a block was
// read, and the three flags are bits of the VP8X chunk's flags byte, joined with | where a file
// needs more than one.
constexpr uint16_t kTagMake = 0x010F;
constexpr uint8_t kFlagExif = 0x08;
constexpr uint8_t kFlagAnimation = 0x02;
constexpr uint8_t kFlagIcc = 0x20;

// The TIFF structure alone, as a PNG eXIf chunk and most WebP writers store it.
Bytes Tiff(bool motorola, int orientation, const std::string& make = "Maker") {
  // `make` can be chosen so that a file holding two blocks shows which one was read: the tests
  // store "First" and "Second", or "Maker" and "Chunk", and compare the text that comes back.
  return ExifBuilder(motorola).Short(zelt::kTagOrientation, uint32_t(orientation)).Ascii(kTagMake, make).BuildTiff();
}
// "Exif\0\0" first, as some WebP writers store it.
Bytes Prefixed(bool motorola, int orientation) {
  return ExifBuilder(motorola).Short(zelt::kTagOrientation, uint32_t(orientation)).Ascii(kTagMake, "Maker").Build();
}

// Gives the Make text without its terminating NUL, which the stored size counts: "Maker" is held
// as 6 bytes and comes back as 5. The size test keeps an empty entry from turning size - 1 into a
// huge length. A missing tag gives "" too, which ExpectOpen takes to mean that no EXIF block was
// kept.
std::string Make(const ExifParser& p) {
  const zelt::ExifTag* t = p.FindTag(kTagMake, false);
  return t == nullptr ? "" : std::string(reinterpret_cast<const char*>(t->data), t->size > 0 ? t->size - 1 : 0);
}

// What an open should leave in the parser. When `ok` is false the other fields are not compared,
// so failing cases fill them with zeros. An orientation of 0 stands for none read.
struct Want {
  bool ok;
  int width, height, orientation;
  std::string make;  // empty: no tags
};

// One file and its expected result. `format` is compared after a successful open; in a case that
// must fail its value has no effect.
struct Case {
  const char* name;
  Bytes bytes;
  ImageFormat format;
  Want want;
};

// Opens `bytes` read-only and read-write and checks both against `want`.
void ExpectOpen(const Case& c) {
  SCOPED_TRACE(c.name);
  TempFile file(c.bytes);
  // Both modes must give the same result. A new parser and a new descriptor are used for each
  // pass, so nothing found by the first open can hide a failure in the second.
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    ExifParser p;
    bool ok = p.OpenFD(file.Open(readOnly ? O_RDONLY : O_RDWR), readOnly);
    // A mismatch returns from this function, not from the test: the read-write pass is dropped,
    // but the caller's loop goes on to its next case.
    ASSERT_EQ(ok, c.want.ok);
    if (!ok) continue;
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.orientation, c.want.orientation);
    EXPECT_EQ(Make(p), c.want.make);
    // The file offset and the held block must be set together or not at all. The expected Make
    // decides which, so a case whose EXIF is to be read needs a non-empty `make`, and one with an
    // unusable block also proves that no buffer was kept.
    EXPECT_EQ(p.exifFileOffset != 0, !c.want.make.empty());
    EXPECT_EQ(p.exifData != nullptr, !c.want.make.empty());
  }
}

// The size must come from the VP8X canvas when there is one: the third case has a canvas 1048576
// wide over a frame 100 wide and expects the canvas. The EXIF bit is no precondition, since one
// case clears it and still expects the tags.
TEST(WebpHeader, LayoutsWritersUse) {
  // RIFF pads odd chunks to an even length. The ICCP chunk of 101 bytes therefore takes 8 + 102 =
  // 110 bytes; a walk that stepped 109 would land on the padding byte and misread the headers
  // after it, losing the EXIF chunk.
  std::vector<Case> cases = {
      {"simple lossy: no EXIF possible", WebpBuilder().Vp8(640, 480).Build(), ImageFormat::kWebp,
       {true, 640, 480, 0, ""}},
      {"simple lossless", WebpBuilder().Vp8l(16383, 2).Build(), ImageFormat::kWebp, {true, 16383, 2, 0, ""}},
      {"VP8X canvas, not the frame's size, with a little-endian TIFF block",
       WebpBuilder().Vp8x(kFlagExif, 1 << 20, 3).Vp8(100, 3).Chunk("EXIF", Tiff(false, 6)).Build(),
       ImageFormat::kWebp, {true, 1 << 20, 3, 6, "Maker"}},
      {"big-endian block", WebpBuilder().Vp8x(kFlagExif, 10, 20).Vp8(10, 20).Chunk("EXIF", Tiff(true, 8)).Build(),
       ImageFormat::kWebp, {true, 10, 20, 8, "Maker"}},
      {"\"Exif\\0\\0\" before the TIFF header",
       WebpBuilder().Vp8x(kFlagExif, 10, 20).Vp8(10, 20).Chunk("EXIF", Prefixed(true, 3)).Build(),
       ImageFormat::kWebp, {true, 10, 20, 3, "Maker"}},
      // A camera's order: ICC profile of odd size (one byte of padding), picture, EXIF, XMP.
      {"ICCP with padding, lossless picture, EXIF then XMP",
       WebpBuilder().Vp8x(kFlagExif | kFlagIcc, 7, 9).Chunk("ICCP", Bytes(101, 7)).Vp8l(7, 9, 33)
           .Chunk("EXIF", Tiff(false, 2, "Odd")).Chunk("XMP ", Bytes(5, 'x')).Build(),
       ImageFormat::kWebp, {true, 7, 9, 2, "Odd"}},
      {"EXIF flag clear on a still picture: the chunk is read all the same",
       WebpBuilder().Vp8x(0, 4, 4).Vp8(4, 4).Chunk("EXIF", Tiff(false, 5)).Build(), ImageFormat::kWebp,
       {true, 4, 4, 5, "Maker"}},
      {"animation: the canvas, and the EXIF chunk after every frame",
       WebpBuilder().Vp8x(kFlagExif | kFlagAnimation, 300, 200).Chunk("ANIM", Bytes(6, 0))
           .Chunk("ANMF", WebpBuilder().Vp8(300, 200).Build()).Chunk("ANMF", WebpBuilder().Vp8(30, 20).Build())
           .Chunk("EXIF", Tiff(true, 7)).Build(),
       ImageFormat::kWebp, {true, 300, 200, 7, "Maker"}},
      {"no EXIF: size only", WebpBuilder().Vp8x(0, 5, 6).Vp8(5, 6).Build(), ImageFormat::kWebp, {true, 5, 6, 0, ""}},
  };
  for (const Case& c : cases) ExpectOpen(c);
}

// Two outcomes are kept apart here: damage to the first chunk or the RIFF header that leaves no
// size fails the open, while damage further on costs the EXIF and keeps the size.
TEST(WebpHeader, DamagedFiles) {
  Bytes exifLast = WebpBuilder().Vp8x(kFlagExif, 10, 20).Vp8(10, 20).Chunk("EXIF", Tiff(false, 6)).Build();
  // The EXIF chunk is last and has at most one byte of padding, so dropping 4 bytes cuts into its
  // data, while the chunk header and the RIFF size still state the full lengths.
  Bytes cutInExif(exifLast.begin(), exifLast.end() - 4);
  // RiffSize(4 + 18 + 34) counts "WEBP", the VP8X chunk (8 + 10) and the VP8 chunk, so the RIFF
  // ends where EXIF begins. RiffSize(11) leaves 7 bytes after "WEBP", one short of a chunk header.
  // A size of 2^32 - 1 plus its padding byte is 0 in 32 bits: a wrapped step would move just past
  // the 8-byte header, onto the EXIF chunk, and the expected orientation of 0 would fail.
  std::vector<Case> cases = {
      {"RIFF size far past the file: read to the file's end",
       WebpBuilder().Vp8x(kFlagExif, 10, 20).Vp8(10, 20).Chunk("EXIF", Tiff(false, 6)).RiffSize(0xfffffff0).Build(),
       ImageFormat::kWebp, {true, 10, 20, 6, "Maker"}},
      {"RIFF size that ends before the EXIF chunk",
       WebpBuilder().Vp8x(kFlagExif, 10, 20).Vp8(10, 20).Chunk("EXIF", Tiff(false, 6)).RiffSize(4 + 18 + 34).Build(),
       ImageFormat::kWebp, {true, 10, 20, 0, ""}},
      {"RIFF size too small for one chunk", WebpBuilder().Vp8(10, 20).RiffSize(11).Build(), ImageFormat::kWebp,
       {false, 0, 0, 0, ""}},
      {"EXIF chunk cut short by the file's end", cutInExif, ImageFormat::kWebp, {true, 10, 20, 0, ""}},
      {"a chunk of size 2^32 - 1 before the EXIF chunk",
       WebpBuilder().Vp8x(kFlagExif, 10, 20).ChunkHeader("VP8 ", 0xffffffff).Chunk("EXIF", Tiff(false, 6)).Build(),
       ImageFormat::kWebp, {true, 10, 20, 0, ""}},
      {"EXIF chunk whose bytes are no TIFF block",
       WebpBuilder().Vp8x(kFlagExif, 10, 20).Chunk("EXIF", Bytes(40, 0x4d)).Build(), ImageFormat::kWebp,
       {true, 10, 20, 0, ""}},
      {"VP8 interframe: no size", WebpBuilder().Chunk("VP8 ", {0x11, 0, 0, 0x9d, 1, 0x2a, 9, 0, 9, 0}).Build(),
       ImageFormat::kWebp, {false, 0, 0, 0, ""}},
      {"VP8 without its start code", WebpBuilder().Chunk("VP8 ", {0x10, 0, 0, 0x9d, 1, 0x2b, 9, 0, 9, 0}).Build(),
       ImageFormat::kWebp, {false, 0, 0, 0, ""}},
      {"VP8L with a bad signature", WebpBuilder().Chunk("VP8L", {0x2e, 0, 0, 0, 0}).Build(), ImageFormat::kWebp,
       {false, 0, 0, 0, ""}},
      {"VP8X cut to 9 bytes", WebpBuilder().Chunk("VP8X", Bytes(9, 0)).Build(), ImageFormat::kWebp,
       {false, 0, 0, 0, ""}},
      {"first chunk is neither picture nor VP8X", WebpBuilder().Chunk("ICCP", Bytes(10, 0)).Vp8(1, 1).Build(),
       ImageFormat::kWebp, {false, 0, 0, 0, ""}},
      {"RIFF of another kind", ByteWriter().Raw(std::string("RIFF")).U32LE(24).Raw(std::string("WAVEfmt ")).Fill(0, 16).Build(),
       ImageFormat::kJpeg, {false, 0, 0, 0, ""}},
  };
  for (const Case& c : cases) ExpectOpen(c);
}

// Covers where eXIf may stand: before the image data, after several IDATs, or twice, when the
// first one counts. IEND ends the search, so a chunk behind it is ignored although its bytes are
// in the file. The width 0x7fffffff is the largest that PNG allows.
TEST(PngHeader, LayoutsWritersUse) {
  std::vector<Case> cases = {
      {"no eXIf", PngBuilder().Ihdr(1920, 1080).Idat(40).Iend().Build(), ImageFormat::kPng, {true, 1920, 1080, 0, ""}},
      {"eXIf before the image data, little-endian",
       PngBuilder().Ihdr(3, 4).Chunk("eXIf", Tiff(false, 6)).Idat(40).Iend().Build(), ImageFormat::kPng,
       {true, 3, 4, 6, "Maker"}},
      {"eXIf before the image data, big-endian",
       PngBuilder().Ihdr(3, 4).Chunk("sRGB", {0}).Chunk("eXIf", Tiff(true, 8)).Idat(40).Iend().Build(),
       ImageFormat::kPng, {true, 3, 4, 8, "Maker"}},
      {"eXIf after several IDATs",
       PngBuilder().Ihdr(0x7fffffff, 1).Idat(9000).Idat(9000).Idat(7).Chunk("eXIf", Tiff(true, 3)).Iend().Build(),
       ImageFormat::kPng, {true, 0x7fffffff, 1, 3, "Maker"}},
      {"\"Exif\\0\\0\" before the TIFF header",
       PngBuilder().Ihdr(3, 4).Chunk("eXIf", Prefixed(false, 4)).Idat(4).Iend().Build(), ImageFormat::kPng,
       {true, 3, 4, 4, "Maker"}},
      {"the first eXIf is the file's",
       PngBuilder().Ihdr(3, 4).Chunk("eXIf", Tiff(false, 6, "First")).Chunk("eXIf", Tiff(false, 8, "Second")).Iend().Build(),
       ImageFormat::kPng, {true, 3, 4, 6, "First"}},
      {"eXIf after IEND is not the file's",
       PngBuilder().Ihdr(3, 4).Idat(4).Iend().Chunk("eXIf", Tiff(false, 6)).Build(), ImageFormat::kPng,
       {true, 3, 4, 0, ""}},
  };
  for (const Case& c : cases) ExpectOpen(c);
}

// A tEXt chunk of the older hex form: keyword, then "\n<name>\n<spaces><length>\n" and
// the bytes as hex digits in lines of `perLine` (72 as image tools write them). `length`
// is the bytes' count unless given.
Bytes RawProfile(const Bytes& bytes, const char* keyword = "Raw profile type exif", long length = -1,
                 size_t perLine = 72) {
  static const char kHex[] = "0123456789abcdef";
  // The NUL is appended as a char because a string literal passed as a C string would end there.
  // The inner name stays "exif" whatever the keyword is, so a case with another keyword differs in
  // the keyword alone.
  std::string text = std::string(keyword) + '\0' + "\nexif\n" + "      " +
                     std::to_string(length < 0 ? long(bytes.size()) : length) + "\n";
  // After byte i the text holds 2 * i + 2 digits, so lines of 72 break after 36 bytes and lines of
  // 64 after 32. `perLine` must be even and not zero for the lines to have the length asked for.
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
    if ((2 * i + 2) % perLine == 0) text += '\n';
  }
  // When the last line is exactly full the loop has already ended it, and this adds a second
  // newline.
  text += '\n';
  return Bytes(text.begin(), text.end());
}

// Reads through the I/O seam, counted.
int s_Reads = 0;
// Stands in for pread while the next test runs. It counts each call, successful or not, and hands
// back pread's own result, so the parser behaves as it would without the count.
ssize_t CountedRead(int fd, void* buf, size_t n, off_t at) {
  ++s_Reads;
  return pread(fd, buf, n, at);
}

// Checks cost as well as result. shot(250, 8192) makes 250 equal IDATs and a last one of 8192 / 3
// = 2730 bytes; reading those 251 headers one at a time would far exceed the limit of 3 or 4 reads
// per open. Layouts that do not suit the shortcut must still give the right tags, with no limit on
// reads.
TEST(PngHeader, EqualIdatsAreNotWalkedOneByOne) {
  // A phone's screenshot: libpng cuts the image data into IDATs of 8 KiB. The walk goes
  // to the last that can stand before the end; other layouts are walked header by header.
  auto shot = [](size_t idats, size_t each) {
    PngBuilder b;
    b.Ihdr(1080, 2400).Chunk("sRGB", {0});
    for (size_t i = 0; i < idats; ++i) b.Idat(each);
    // The shorter last IDAT imitates the remainder of an image. With `idats` 0 it is the only one,
    // so shot(0, 100) starts the image data with an IDAT of 33 bytes. The lambda returns a builder
    // by value, so nothing refers to the local `b` afterwards.
    return b.Idat(each / 3);
  };
  PngBuilder uneven;
  uneven.Ihdr(1080, 2400);
  // The lengths cycle through 4096, 4608, 5120, 5632 and 6144, so no two neighbouring IDATs are
  // equal and the first length says nothing about where the last one stands.
  for (size_t i = 0; i < 40; ++i) uneven.Idat(4096 + 512 * (i % 5));
  PngBuilder longTail = shot(60, 8192);
  // Twelve chunks of 9000 data bytes, each with 12 bytes of framing, put 108144 bytes between the
  // last IDAT and the eXIf chunk added below, so a look at the places near the end is not enough
  // to find it.
  for (int i = 0; i < 12; ++i) longTail.Chunk("tEXt", Bytes(9000, 'x'));
  struct Layout {
    const char* name;
    Bytes bytes;
    Want want;
    int maxReads;  // by one open, past its first read (which is not the seam's); 0: any number
  } layouts[] = {
      {"250 IDATs of 8 KiB, no EXIF", shot(250, 8192).Iend().Build(), {true, 1080, 2400, 0, ""}, 3},
      {"250 IDATs of 8 KiB, eXIf and text after them",
       shot(250, 8192).Chunk("eXIf", Tiff(false, 6)).Chunk("tEXt", Bytes(300, 't')).Iend().Build(),
       {true, 1080, 2400, 6, "Maker"}, 4},
      {"60 IDATs of 32 KiB, a raw profile after them",
       shot(60, 32768).Chunk("tEXt", RawProfile(Prefixed(true, 8))).Iend().Build(), {true, 1080, 2400, 8, "Maker"}, 4},
      {"eXIf behind more chunks than the places tried",
       longTail.Chunk("eXIf", Tiff(true, 3)).Iend().Build(), {true, 1080, 2400, 3, "Maker"}, 0},
      {"IDATs of uneven lengths", uneven.Chunk("eXIf", Tiff(false, 5)).Iend().Build(), {true, 1080, 2400, 5, "Maker"}, 0},
      {"a short first IDAT", shot(0, 100).Idat(8192).Idat(8192).Chunk("eXIf", Tiff(false, 7)).Iend().Build(),
       {true, 1080, 2400, 7, "Maker"}, 0},
      {"no IEND, the file cut in the image data", shot(250, 8192).Build(), {true, 1080, 2400, 0, ""}, 0},
  };
  for (const Layout& l : layouts) {
    // The counting hook must be in place and the counter back at 0 before the opens. ExpectOpen
    // opens twice, so a limit of 3 allows 6 counted reads.
    zelt::FileCalls calls = {};
    calls.pread = CountedRead;
    zelt::SetFileCallsForTest(calls);
    s_Reads = 0;
    ExpectOpen({l.name, l.bytes, ImageFormat::kPng, l.want});
    // Reached even when ExpectOpen gives up early, since its fatal assertion returns to this loop.
    // Without the reset the counting hook would stay installed for later tests.
    zelt::ResetFileCallsForTest();
    // Both opens of ExpectOpen, read-only and read-write.
    if (l.maxReads > 0) EXPECT_LE(s_Reads, 2 * l.maxReads) << l.name;
  }
}

// The hex text is a fallback for eXIf: in the third case it comes first in the file and the chunk
// behind it still wins, so finding a profile must not end the search. A profile that cannot be
// decoded in full counts as no EXIF, and the image size is still reported.
TEST(PngHeader, ExifAsHexInATextChunk) {
  // Where -1 is passed for the length it keeps the true count and lets the line length be given.
  // The false length 400 is more than the digits supply, and 1000000000 is ten digits long yet
  // still fits a 32-bit long, so it reaches the text unchanged.
  std::vector<Case> cases = {
      {"\"Exif\\0\\0\" and a big-endian block, as image tools write it",
       PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(true, 3))).Idat(8).Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 3, "Maker"}},
      {"the TIFF block alone, little-endian, in lines of 64, after the image data",
       PngBuilder().Ihdr(5, 6).Idat(8).Chunk("tEXt", RawProfile(Tiff(false, 6), "Raw profile type APP1", -1, 64))
           .Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 6, "Maker"}},
      {"an eXIf chunk wins over the text",
       PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(true, 3))).Chunk("eXIf", Tiff(false, 8, "Chunk"))
           .Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 8, "Chunk"}},
      {"another keyword is only text",
       PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(true, 3), "Raw profile type iptc")).Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 0, ""}},
      {"fewer digits than the length says",
       PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(true, 3), "Raw profile type exif", 400)).Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 0, ""}},
      {"a length of ten digits",
       PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(true, 3), "Raw profile type exif", 1000000000))
           .Iend().Build(),
       ImageFormat::kPng, {true, 5, 6, 0, ""}},
  };
  Bytes bad = RawProfile(Prefixed(false, 3));
  // The fifth character from the end is a hex digit however the last line falls: one newline ends
  // the text, and at most one more is among the last four characters. The digits before it are
  // valid, so the fault shows up only near the end of decoding.
  bad[bad.size() - 5] = 'g';  // no hex digit
  cases.push_back({"a byte that is no hex digit", PngBuilder().Ihdr(5, 6).Chunk("tEXt", bad).Iend().Build(),
                   ImageFormat::kPng, {true, 5, 6, 0, ""}});
  Bytes cut = PngBuilder().Ihdr(5, 6).Chunk("tEXt", RawProfile(Prefixed(false, 3))).Build();
  // With no IEND the tEXt chunk is last, so the 30 bytes removed are its 4-byte CRC and 26
  // characters of text. The chunk's length field still states the full size.
  cut.resize(cut.size() - 30);
  cases.push_back({"the chunk cut short by the file's end", cut, ImageFormat::kPng, {true, 5, 6, 0, ""}});
  for (const Case& c : cases) ExpectOpen(c);
}

// As with WebP, a bad signature or IHDR fails the open, while trouble in later chunks loses the
// EXIF and keeps the size.
TEST(PngHeader, DamagedFiles) {
  Bytes good = PngBuilder().Ihdr(3, 4).Idat(4).Chunk("eXIf", Tiff(false, 6)).Iend().Build();
  // The 12 bytes are the whole IEND chunk (length, type and CRC, no data). The other 10 are the
  // CRC of eXIf and the last 6 bytes of its data.
  Bytes cutInExif(good.begin(), good.end() - 12 - 10);
  Bytes badSignature = good;
  badSignature[4] = '\n';
  // ChunkHeader writes a length and type with no data of that length behind them, so the eXIf that
  // follows lies inside the data the IDAT claims and must not be found. IHDR needs 13 bytes, hence
  // the failure with 12. A height of 0x80000000 would turn negative in an int.
  std::vector<Case> cases = {
      {"chunk length 0xFFFFFFFF before eXIf",
       PngBuilder().Ihdr(3, 4).ChunkHeader("IDAT", 0xffffffff).Chunk("eXIf", Tiff(false, 6)).Iend().Build(),
       ImageFormat::kPng, {true, 3, 4, 0, ""}},
      {"chunk length 2^31 past the end of the file",
       PngBuilder().Ihdr(3, 4).ChunkHeader("IDAT", 0x7fffffff).Chunk("eXIf", Tiff(false, 6)).Build(),
       ImageFormat::kPng, {true, 3, 4, 0, ""}},
      {"eXIf cut short by the file's end", cutInExif, ImageFormat::kPng, {true, 3, 4, 0, ""}},
      {"eXIf of 0 bytes", PngBuilder().Ihdr(3, 4).Chunk("eXIf", {}).Iend().Build(), ImageFormat::kPng,
       {true, 3, 4, 0, ""}},
      {"no IEND: the walk ends at the file's end", PngBuilder().Ihdr(3, 4).Idat(4).Build(), ImageFormat::kPng,
       {true, 3, 4, 0, ""}},
      {"IHDR not first", PngBuilder().Chunk("sRGB", {0}).Ihdr(3, 4).Iend().Build(), ImageFormat::kPng,
       {false, 0, 0, 0, ""}},
      {"IHDR of the wrong length", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Iend().Build(), ImageFormat::kPng,
       {false, 0, 0, 0, ""}},
      {"width 0", PngBuilder().Ihdr(0, 4).Iend().Build(), ImageFormat::kPng, {false, 0, 0, 0, ""}},
      {"height past 2^31 - 1", PngBuilder().Ihdr(3, 0x80000000).Iend().Build(), ImageFormat::kPng,
       {false, 0, 0, 0, ""}},
      {"signature with one byte changed", badSignature, ImageFormat::kJpeg, {false, 0, 0, 0, ""}},
  };
  for (const Case& c : cases) ExpectOpen(c);
}

// The values a gallery reads beyond the orientation: GPS and the thumbnail's bytes, from
// inside the chunk.
TEST(WebpPngHeader, GpsAndThumbnailFromTheChunk) {
  // Just a start and an end marker with three more bytes, 7 in all: the bytes are compared, not
  // decoded, so no real picture is needed.
  Bytes thumb = {0xff, 0xd8, 0xff, 0xd9, 1, 2, 3};
  for (bool motorola : {false, true}) {
    ExifBuilder gps(motorola);
    gps.Ascii(1, "N").Rationals(2, {{45, 1}, {30, 1}, {0, 1}});
    ExifBuilder ifd1(motorola);
    ifd1.Thumbnail(thumb);
    ExifBuilder ifd0(motorola);
    // The GPS directory hangs off IFD0 by its pointer tag and the thumbnail sits in the next
    // directory, so reading them takes both kinds of link, in either byte order.
    ifd0.Short(zelt::kTagOrientation, 6).SubIfd(zelt::kTagGpsIfdPointer, gps).Next(ifd1);
    for (const Bytes& file : {WebpBuilder().Vp8x(kFlagExif, 2, 2).Vp8(2, 2).Chunk("EXIF", ifd0.BuildTiff()).Build(),
                              PngBuilder().Ihdr(2, 2).Idat(3).Chunk("eXIf", ifd0.BuildTiff()).Iend().Build()}) {
      SCOPED_TRACE(motorola ? "MM" : "II");
      TempFile f(file);
      ExifParser p;
      ASSERT_TRUE(p.OpenFD(f.Open(), true));
      EXPECT_EQ(p.Degrees(), 90);
      // Tag numbers are looked up per list; `true` asks the GPS list, where 1 is the latitude
      // reference written above.
      const zelt::ExifTag* ref = p.FindTag(1, true);
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(ref->data[0], 'N');
      // Must hold before the comparison below, which uses the length to form its range.
      ASSERT_EQ(p.thumbnailLength, thumb.size());
      // The offset counts from the TIFF header, and the held block has 6 bytes before that header.
      // This is so even here, where BuildTiff stored no "Exif\0\0" in the chunk.
      EXPECT_EQ(Bytes(p.exifData + 6 + p.thumbnailOffset, p.exifData + 6 + p.thumbnailOffset + p.thumbnailLength),
                thumb);
    }
  }
}

// A rotation is JPEG's only: on any other handle it fails, writes nothing and leaves the
// record as it was.
TEST(WebpPngHeader, SetOrientationRefusesAndWritesNothing) {
  for (const Bytes& bytes : {WebpBuilder().Vp8x(kFlagExif, 2, 2).Vp8(2, 2).Chunk("EXIF", Tiff(false, 1)).Build(),
                             PngBuilder().Ihdr(2, 2).Chunk("eXIf", Tiff(true, 1)).Idat(3).Iend().Build(),
                             PngBuilder().Ihdr(2, 2).Idat(3).Iend().Build()}) {
    TempFile f(bytes);
    ExifParser p;
    // The descriptor is writable and the open is read-write, so the refusal below can come neither
    // from the file's mode nor from a read-only handle.
    ASSERT_TRUE(p.OpenFD(f.Open(O_RDWR), false));
    int before = p.orientation;
    EXPECT_FALSE(p.SetOrientation(6));
    EXPECT_EQ(p.orientation, before);
    // Comparing the whole file catches a changed byte as well as a changed length.
    EXPECT_EQ(f.Read(), bytes);
  }
}

// Every prefix of a file with every chunk kind either opens with the full size or fails:
// nothing past the file is ever read (AddressSanitizer sees to the buffers).
TEST(WebpPngHeader, EveryPrefixOpensCleanlyOrFails) {
  // Canvas and frame have the same size in the animated file, so one pair of numbers serves for
  // all three.
  std::vector<Bytes> files = {
      WebpBuilder().Vp8x(kFlagExif | kFlagAnimation, 30, 20).Chunk("ANIM", Bytes(6, 0))
          .Chunk("ANMF", WebpBuilder().Vp8(30, 20).Build()).Chunk("EXIF", Prefixed(true, 6)).Build(),
      PngBuilder().Ihdr(30, 20).Idat(20).Chunk("eXIf", Tiff(false, 6)).Iend().Build(),
      PngBuilder().Ihdr(30, 20).Chunk("tEXt", RawProfile(Prefixed(true, 6))).Idat(20).Iend().Build(),
  };
  for (const Bytes& whole : files) {
    // Runs from the empty file to the whole one, both included.
    for (size_t n = 0; n <= whole.size(); ++n) {
      SCOPED_TRACE(n);
      TempFile f(Bytes(whole.begin(), whole.begin() + long(n)));
      ExifParser p;
      // A prefix may fail, but one that opens must not report a partial result: the size is
      // complete, and the orientation is either missing (0) or the stored 6.
      if (p.OpenFD(f.Open(), true)) {
        EXPECT_EQ(p.width, 30);
        EXPECT_EQ(p.height, 20);
        EXPECT_TRUE(p.orientation == 0 || p.orientation == 6);
      }
    }
  }
}

// The corpus's WebP and PNG files, damaged ones included, open or fail cleanly, and
// the sizes they give are those of their picture header. (Their values against the
// independent tools' are the JVM test's.)
TEST(WebpPngHeader, CorpusFilesOpenBothWays) {
  std::vector<std::string> files = fixtures::CorpusFiles("webp", ".webp");
  std::vector<std::string> png = fixtures::CorpusFiles("png", ".png");
  files.insert(files.end(), png.begin(), png.end());
  if (files.empty()) GTEST_SKIP() << "no corpus at " << ZELT_CORPUS_DIR;
  int opened = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    for (bool readOnly : {true, false}) {
      ExifParser p;
      // Opened without write access in both passes, so the corpus files cannot be changed through
      // this descriptor even when the parser is told it may write.
      int fd = open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      if (!p.OpenFD(fd, readOnly)) continue;
      ++opened;
      EXPECT_GT(p.width, 0);
      EXPECT_GT(p.height, 0);
      EXPECT_TRUE(p.format == ImageFormat::kWebp || p.format == ImageFormat::kPng);
    }
  }
  // Failed opens are skipped above, so without this count a reader that refused every file would
  // pass.
  EXPECT_GT(opened, 0);
}

}  // namespace
