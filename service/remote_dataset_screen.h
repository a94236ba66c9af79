#ifndef TOLVA_SERVICE_REMOTE_DATASET_SCREEN_H_
#define TOLVA_SERVICE_REMOTE_DATASET_SCREEN_H_

#include <cstdint>
#include <string_view>

namespace tolva {

// The console as the remote-data client writes on it: its progress rows near the bottom of
// the screen, the traffic panel at column 55 and the status row. The server's console
// implements it by forwarding each operation to the console screen control; tests use a
// grid in memory. Coordinates count from 0 at the top left cell of the screen buffer.
// Implementations need not be thread-safe: like every other console writer, callers do not
// serialise their sequences of position, colour and text.
class RemoteDataScreen {
 public:
  virtual ~RemoteDataScreen() = default;

  // Moves the cursor to (x, y) when that cell lies inside the buffer; otherwise leaves it.
  virtual void GotoXY(int x, int y) = 0;
  // The cursor's current column and row.
  virtual void CursorPos(int* x, int* y) = 0;
  // Sets the foreground colour (low four bits) of the text written afterwards.
  virtual void TextColor(std::uint16_t colour) = 0;
  // Blanks the cursor's row except its last column and leaves the cursor in column 0.
  virtual void ClearLine() = 0;
  // Writes the text at the cursor in the current colour; the cursor moves behind it.
  virtual void Write(std::string_view text) = 0;
  // The window's bottom row minus its top row.
  virtual int WindowHeight() = 0;
  // Writes the text in dark red at column 1 of the status row (WindowHeight - 1) and puts the
  // cursor back; the colour stays dark red.
  virtual void StatusLine(std::string_view text) = 0;
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_REMOTE_DATASET_SCREEN_H_
