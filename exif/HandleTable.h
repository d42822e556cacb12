// Java holds a parser as an int handle, but native addresses here are 64-bit, so the
// int names a slot in a table of live parsers. A handle is (generation << 16) | slot:
// slot 1..65535, generation 1..32767, never 0 and never negative. Closing a parser
// bumps its slot's generation, and free slots are handed out in turn rather than most
// recently freed first, so a stale handle that Java kept finds either nothing or, only
// after 32767 reuses of that very slot, the same number again.
//
// Calls on one handle keep apart as a reader-writer lock would: the reading calls run
// side by side, and a rotation, which may free and replace what they read (the held
// block, the lists), waits for those under way and holds new ones off until it is done.
// Uncontended, a reading call pays one atomic add and one subtract for it.
//
// A close may come from any thread while other calls on the same handle are running
// (a Java wrapper closed on one thread, or by its cleaner, while another still reads).
// So a lookup holds a counted reference for the length of the call, and a close only
// marks the slot closed: lookups fail from that moment, and the parser is deleted by
// whoever lets go of it last, the close itself when no call holds it. The close never
// waits, and the slot is not handed out again until the parser is gone.
//
//   const ParserRef parser = LookupHandle(handle);
//   if (parser == nullptr) return 0;     // 0, never issued, closed or being closed
//   return parser->width;                // the parser lives until `parser` goes
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelt {

class ExifParser;

// A reference to the parser behind a live handle, held by one call; empty for a dead
// handle. The parser is not deleted while it is held. There is no default constructor:
// a reference comes from LookupHandle only, so none is declared now and filled later.
class ParserRef {
 public:
  ParserRef(ParserRef&& other) noexcept
      : slot_(other.slot_), parser_(other.parser_), writing_(other.writing_) {
    other.slot_ = 0;
    other.parser_ = nullptr;
  }
  ParserRef(const ParserRef&) = delete;
  ParserRef& operator=(const ParserRef&) = delete;
  ParserRef& operator=(ParserRef&&) = delete;
  ~ParserRef();

  ExifParser* get() const { return parser_; }
  ExifParser* operator->() const { return parser_; }
  ExifParser& operator*() const { return *parser_; }
  explicit operator bool() const { return parser_ != nullptr; }
  bool operator==(std::nullptr_t) const { return parser_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return parser_ != nullptr; }

 private:
  friend ParserRef Lookup(int32_t handle, bool writing);
  ParserRef(uint32_t slot, ExifParser* parser, bool writing)
      : slot_(slot), parser_(parser), writing_(writing) {}

  uint32_t slot_;  // 0 when empty
  ExifParser* parser_;
  bool writing_;   // held alone (LookupHandleToWrite), not beside other readers
};

// Registers a live parser, which the table owns from then on; 0 when the table is full
// (the caller keeps the parser).
int32_t AcquireHandle(ExifParser* parser);
// The parser behind a live handle; empty for 0, a number never issued, or a handle
// closed or being closed.
ParserRef LookupHandle(int32_t handle);
// The same for a call that changes the parser: once every reading call on the handle has
// returned, and none starts until this reference goes.
ParserRef LookupHandleToWrite(int32_t handle);
// Ends a live handle; nothing for any other number. Lookups of it fail from now on, and
// the parser is deleted (closing its descriptor) now when no call holds it, else when
// the last holder lets go. Safe against any call on any thread, a second close included.
void CloseHandle(int32_t handle);

}  // namespace zelt
