#ifndef TOLVA_DRIVERS_SESSION_IDENTITY_H_
#define TOLVA_DRIVERS_SESSION_IDENTITY_H_

#include <string>
#include <string_view>

namespace tolva {

// This machine's host name (at most 255 bytes); empty when it cannot be read. Never fails.
std::string GetLocalComputerName();

// The running program's file name without its folder (from /proc/self/exe); empty when it
// cannot be read.
std::string GetProgramFileName();

// The text between the single quotes of "SET @NAME = '...'": backslash, single quote, double
// quote, NUL, CR, LF and Ctrl-Z escaped, so that any name, quotes included, sets the variable
// to itself and nothing else. Assumes backslash escapes are on (the connection keeps them on).
std::string EscapeSessionText(std::string_view value);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_SESSION_IDENTITY_H_
