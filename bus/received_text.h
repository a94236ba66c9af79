#ifndef TOLVA_BUS_RECEIVED_TEXT_H_
#define TOLVA_BUS_RECEIVED_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::bus {

// A received text as the handler gets it: in the process's 8-bit code page, and how much of
// it is exactly what the peer sent. It reads as its text, so a handler that needs nothing more
// takes a const std::string&.
struct ReceivedText {
  // The body of a text message (UTF-8 on the wire) in the code page.
  static ReceivedText FromUtf8(std::string_view utf8);

  std::string text;
  // False when the conversion from UTF-8 put '?' for a character the code page has no form
  // for, or for bytes that are not UTF-8: a '?' in the text may then stand for anything.
  bool exact = true;
  // Where `exact` is false: how many characters from the start of `text` are known to be
  // exactly what the peer sent, those before the first '?' the conversion put in (none
  // unless FromUtf8 set it).
  std::size_t exact_length = 0;

  // Whether field `n` of the text (ExtractColonField) is exactly what the peer sent. A field
  // that lies after the first '?' the conversion put in counts as not exact, whatever it
  // holds: only a field that the fields before it vouch for (such as a request's requester
  // after its kind and citizen ID, which cannot hold '?') is told apart. The missing-field
  // marker is the server's own, not the peer's, and counts as exact.
  bool FieldExact(int n) const;

  operator const std::string&() const { return text; }
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_RECEIVED_TEXT_H_
