#include "bus/destination_line.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "bus/answer_item.h"
#include "bus/message_fields.h"

namespace tolva::bus {

DestinationLine::DestinationLine(std::string item) {
  AnswerItem a = SplitAnswerItem(item);
  std::string().swap(item);  // a big item's Base64 and its text are not held with the line
  *this = DestinationLine(std::move(a.topic), std::move(a.text));
}

DestinationLine::DestinationLine(std::string topic, std::string text) {
  // The topic holds the requester's name and the text, second, the citizen ID, both as a
  // peer sent them (an ID may carry any number of trailing blanks): past the log's bound the
  // line shows them cut, and keeps the whole ones beside it.
  std::string cut_topic;
  if (topic.size() > log::kPeerTextLogBound) cut_topic = log::Bounded(topic);
  const std::string_view shown = cut_topic.empty() ? std::string_view(topic) : cut_topic;
  std::string cut_text;
  const std::optional<std::string_view> id = FindColonField(text, 2);
  if (id && id->size() > log::kPeerTextLogBound) {
    const std::size_t at = static_cast<std::size_t>(id->data() - text.data());
    cut_text.reserve(at + log::kPeerTextLogBound + 64 + (text.size() - at - id->size()));
    cut_text.append(text, 0, at).append(log::Bounded(*id)).append(text, at + id->size());
  }
  head_ = kDestinationLogPrefix.size();
  shown_topic_size_ = shown.size();
  const std::string_view shown_text = cut_text.empty() ? std::string_view(text) : cut_text;
  line_.reserve(head_ + shown_topic_size_ + 1 + shown_text.size());
  line_.append(kDestinationLogPrefix).append(shown).push_back(':');
  line_.append(shown_text);
  if (!cut_topic.empty()) whole_topic_ = std::move(topic);
  if (!cut_text.empty()) whole_text_ = std::move(text);
}

}  // namespace tolva::bus
