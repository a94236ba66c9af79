#include "bus/answer_item.h"

#include "base/log.h"
#include "bus/message_fields.h"
#include "wire/payload/base64.h"
#include "wire/component/code_page.h"

namespace tolva::bus {

std::string MakeAnswerItem(std::string_view topic, std::string_view text) {
  // Sized once and encoded in place: an item of a big table is the largest buffer of its
  // request, and a temporary beside it would double that.
  std::string item;
  item.reserve(topic.size() + 1 + (text.size() + 2) / 3 * 4);
  item.append(topic).push_back(':');
  Base64EncodeText(text, item);
  return item;
}

std::string MakeAnswerItem(std::string_view topic, std::string_view head,
                           std::string_view payload) {
  std::string item;
  item.append(topic).push_back(':');
  Base64EncodeTwice(head, payload, item);  // sizes the item once
  return item;
}

AnswerItem SplitAnswerItem(std::string_view item) {
  // The missing-field marker " " is no valid Base64, so it decodes to the empty text.
  return {ExtractColonField(item, 1), Base64DecodeText(ColonFieldView(item, 2))};
}

std::string AnswerItemLabel(std::string_view item) {
  // The three fields sit at the start of the text: a short prefix of the Base64 (whole
  // groups of four) is enough, and spares decoding a payload of 100 KB for a log line.
  constexpr std::size_t kLabelBase64 = 4 * 64;
  std::string_view encoded = ColonFieldView(item, 2);
  encoded = encoded.substr(0, kLabelBase64);
  return AnswerItemLabel(ExtractColonField(item, 1), Base64DecodeText(encoded));
}

std::string AnswerItemLabel(std::string_view topic, std::string_view text) {
  // The topic holds the requester's name and the text its citizen ID: a peer's, of any length.
  return log::Bounded(topic) + ": " +
         log::Bounded(ExtractColonField(text, 1) + ":" + ExtractColonField(text, 2) + ":" +
                      ExtractColonField(text, 3));
}

std::string ChannelTextLabel(std::string_view text) {
  const std::string_view kind = FindColonField(text, 1).value_or("");
  const std::optional<std::string_view> id = FindColonField(text, 2);
  return log::Bounded(kind) + (id ? ":" + log::Bounded(*id) : std::string());
}

std::optional<std::string> TopicDestination(std::string_view topic) {
  if (topic.starts_with("/exchange/")) return AnsiToUtf8(topic);
  if (topic.empty() || topic.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return "/topic/" + AnsiToUtf8(topic);
}

}  // namespace tolva::bus
