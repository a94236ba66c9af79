#ifndef TOLVA_BASE_LOG_H_
#define TOLVA_BASE_LOG_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tolva::log {

// The process's one diagnostic log session, named "Main". Entries go at message level for
// steps, at warning level for faults the process mended by itself (a database session
// opened again) and at error level for failures. Until the host installs a logger every entry is
// dropped; logging never changes what the caller does and never throws. Control bytes
// (below 0x20, and 0x7F) show as "?" in the entry: one call is one line of the log.
void Message(std::string_view text);
void Warning(std::string_view text);
void Error(std::string_view text);

// The most of a peer's text that one log line shows, in bytes. A request (a citizen ID and
// a site's name) or a PING is far shorter and is logged whole; a text of megabytes would
// take the log's room from the history of requests before it.
inline constexpr std::size_t kPeerTextLogBound = 4096;

// A peer's text (or a part of one, such as a requester name) as a log line shows it: whole
// up to kPeerTextLogBound bytes, else its first kPeerTextLogBound bytes followed by
// "... (" + its size + " bytes in all)". Texts the server makes itself are logged whole.
std::string Bounded(std::string_view text);

// Replaces the logger behind the session (thread-safe). Passing nullptr drops entries again.
void Install(std::shared_ptr<spdlog::logger> logger);

// The logger currently installed, or nullptr.
std::shared_ptr<spdlog::logger> Current();

}  // namespace tolva::log

#endif  // TOLVA_BASE_LOG_H_
