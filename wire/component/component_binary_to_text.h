#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_BINARY_TO_TEXT_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_BINARY_TO_TEXT_H_

#include <string>
#include <string_view>

#include "wire/component/component_stream.h"

namespace tolva {

// Converts a binary component stream ("TPF0" and one object tree) into component text: one
// header line per object ("object Name: TClass"), one line per property ("Name = value"),
// "end" per object, two blanks of indentation per level, CR LF after every line. Strings are
// quoted with #-escapes and split into lines of 64 positions, binary values become hex
// blocks of 32 bytes per line, numbers are written in the fixed or general notation of
// wire/component/component_number.h. 8-bit strings are taken to be in the system code page (Thai,
// code page 874) and their bytes above 127 are written unchanged; wide strings escape every
// code unit above 127 as "#" and its decimal value.
//
// Bytes after the root object are ignored. The conversion reads only inside `binary` and
// nests at most kMaxComponentNesting objects, lists and collections deep.
//
// Raises EReadError with one of these messages:
//   "Invalid stream format"            the stream does not start with "TPF0"
//   "Nesting too deep"                 objects, lists and collections nest too deep
//   "Error reading %s.%s: %d"          a value kind above 21: the current object name (or its
//                                      class name when the name is empty), the property name
//                                      and the kind number
//   "Invalid property value"           a kind where another is needed (e.g. a collection item
//                                      without its list kind)
//   "Stream read error"                the input ends inside the stream, or a count promises
//                                      more bytes than are left
// Thread-safe: a conversion touches nothing but its arguments.
std::string ComponentBinaryToText(std::string_view binary);

// As above, appending to `text`; on failure the text written up to the failure stays.
void ComponentBinaryToText(std::string_view binary, std::string& text);

// As above, taking the stream over and giving its memory back as it is read: the text of a
// big table then never stands beside the whole of its stream.
void ComponentBinaryToTextReleasing(std::string binary, std::string& text);

// Writes two upper-case hex digits per byte of `src` (high nibble first) to `dst`, which
// must have room for 2 * src.size() characters.
void BytesToHex(std::string_view src, char* dst);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_BINARY_TO_TEXT_H_
