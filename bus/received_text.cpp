/*
 * Converts a UTF-8 body to the code page and tells whether a colon field ends before the first '?'
 * the conversion put in.
 */
#include "bus/received_text.h"

#include <optional>

#include "bus/message_fields.h"
#include "wire/component/code_page.h"

namespace tolva::bus {

ReceivedText ReceivedText::FromUtf8(std::string_view utf8) {
  ReceivedText received;
  received.text = Utf8ToAnsi(utf8, received.exact_length);
  received.exact = received.exact_length == received.text.size();
  return received;
}

bool ReceivedText::FieldExact(int n) const {
  if (exact) return true;
  const std::optional<std::string_view> field = FindColonField(text, n);
  if (!field) return true;  // the missing-field marker is the server's own
  // E.g. a one-character field at offset 4 ends at 5, and is exact when exact_length is 5 or more.
  const auto end = static_cast<std::size_t>(field->data() - text.data()) + field->size();
  return end <= exact_length;
}

}  // namespace tolva::bus
