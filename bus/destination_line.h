#ifndef TOLVA_BUS_DESTINATION_LINE_H_
#define TOLVA_BUS_DESTINATION_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::bus {

// How the sending of an answer item is logged, before its topic and text.
inline constexpr std::string_view kDestinationLogPrefix =
    "PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:";

// A text ready to publish on a topic, held as the line that logs its sending as an answer
// item: "PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:" + topic + ":" + text. The
// line holds the topic and the text, so a text of hundreds of MB is logged whole without a
// copy of its own. The topic names the requester, a peer's name of any length: the line
// shows it as log::Bounded does, and a topic cut there is held whole beside the line; so is
// a text whose second field (the citizen ID a peer sent) the line shows cut.
class DestinationLine {
 public:
  // Splits an answer item (SplitAnswerItem) into its line; the item goes once decoded.
  explicit DestinationLine(std::string item);
  // The same for a text to publish on `topic`.
  DestinationLine(std::string topic, std::string text);

  std::string_view topic() const {
    return whole_topic_.empty() ? View().substr(head_, shown_topic_size_) : whole_topic_;
  }
  std::string_view text() const {
    return whole_text_.empty() ? View().substr(head_ + shown_topic_size_ + 1) : whole_text_;
  }
  const std::string& line() const { return line_; }

 private:
  std::string_view View() const { return line_; }

  std::string line_;
  std::string whole_topic_;  // empty unless the line shows the topic cut
  std::string whole_text_;   // empty unless the line shows the citizen ID cut
  std::size_t head_ = 0;
  std::size_t shown_topic_size_ = 0;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_DESTINATION_LINE_H_
