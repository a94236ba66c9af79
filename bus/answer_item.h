#ifndef TOLVA_BUS_ANSWER_ITEM_H_
#define TOLVA_BUS_ANSWER_ITEM_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::bus {

// An answer item names its own topic: topic + ":" + the Base64 of the message text. The
// topic holds no ":" and Base64 never does, so any text (colons, line breaks) travels safely.
std::string MakeAnswerItem(std::string_view topic, std::string_view text);

// The item of the text `head` + the Base64 of `payload` (an answer table's text), made
// straight from the payload: a big table's text would otherwise sit whole beside its item.
std::string MakeAnswerItem(std::string_view topic, std::string_view head,
                           std::string_view payload);

// The answer items a send thread could not deliver.
struct UndeliveredItems {
  std::vector<std::size_t> items;  // their places (from 0) in the order they were added
  std::size_t item_count = 0;      // how many items the thread was given
  std::string reason;              // why the first of them (items[0]) did not go out
};
using UndeliveredHandler = std::function<void(const UndeliveredItems&)>;

struct AnswerItem {
  std::string topic;  // field 1 of the item
  std::string text;   // Base64 decoding of field 2; "" when that is missing or malformed
};

// Splits an answer item. An item without ":" is all topic and carries the empty text.
AnswerItem SplitAnswerItem(std::string_view item);

// How an item shows in the log without its payload: topic + ": " + the first three fields
// of its text (kind, citizen ID and table for an answer table), each part as log::Bounded
// shows a peer's text.
std::string AnswerItemLabel(std::string_view item);
// The same for an item already split into its topic and text.
std::string AnswerItemLabel(std::string_view topic, std::string_view text);

// How a channel text (a status text of the listener) shows in the log without the rest of
// it: its kind and its second field (the citizen ID), each as log::Bounded shows a peer's text.
std::string ChannelTextLabel(std::string_view text);

// The STOMP destination for a topic name, in UTF-8: "/topic/" + name, or the name itself
// when it begins with "/exchange/". Returns nullopt for a name the broker would refuse or
// misread: an empty name, or one holding "/" (RabbitMQ answers ERROR and closes the whole
// connection) or NUL (no STOMP header can carry it). Other characters are escaped on the
// wire and reach the broker unchanged. Pure, thread-safe.
std::optional<std::string> TopicDestination(std::string_view topic);

}  // namespace tolva::bus

#endif  // TOLVA_BUS_ANSWER_ITEM_H_
