#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_TEXT_TO_BINARY_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_TEXT_TO_BINARY_H_

#include <string>
#include <string_view>

#include "wire/component/component_parser.h"

namespace tolva {

// Converts component text (the form ComponentBinaryToText writes) back into the binary
// component stream: "TPF0" and the one object the text holds; text after that object's
// "end" is not looked at. Beyond the writer's own output it accepts keywords in any case,
// "inline" headers, "$" hex integers, exponents and signs in floats, strings joined with
// "+" anywhere, blanks and line breaks between any tokens and hex pairs, lower-case hex
// digits, and set elements given as strings or numbers.
//
// Strings take the smallest faithful form: ValueString (or ValueLongString beyond 255
// bytes) when the text is the same in the system code page and in UTF-8 (plain ASCII),
// ValueUtf8String when UTF-8 is shorter than UTF-16, ValueWideString otherwise (the empty
// string included). Floats become ValueExtended, or with the suffix s, c or d ValueSingle,
// ValueCurrency (the text holds the amount times 10000) or ValueDate. Integers take the
// smallest integer kind. Numbers are read with "." as the separator whatever the locale.
//
// Reads only inside `text`; objects, lists and collections nest at most
// kMaxComponentNesting deep. Every failure raises EParserError whose message ends in
// " on line %d": the tokenizer's messages (wire/component/component_parser.h), "OBJECT expected",
// "item expected", "Invalid property value", "Nesting too deep".
// Thread-safe: a conversion touches nothing but its arguments.
std::string ComponentTextToBinary(std::string_view text);

// As above, appending the stream to `binary`; on failure the bytes written so far stay.
void ComponentTextToBinary(std::string_view text, std::string& binary);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_TEXT_TO_BINARY_H_
