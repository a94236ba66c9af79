#ifndef TOLVA_WIRE_PACKET_PACKET_ARRAY_H_
#define TOLVA_WIRE_PACKET_PACKET_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

namespace tolva {

// The bytes of one finished data packet, handed out by DatapacketWrite::TakePacket.
//
// A PacketArray owns its bytes and is move-only; moving leaves the source empty. It is the
// writer's own growing buffer, cut to the exact packet size without a copy, which is why it
// is not a std::vector: the writer grows and trims it in place with realloc. Readers take
// any std::span<const std::uint8_t>, so a packet received from elsewhere needs no PacketArray.
//
// Not thread-safe for concurrent mutation; distinct objects are independent.
class PacketArray {
 public:
  PacketArray() = default;
  PacketArray(PacketArray&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  PacketArray& operator=(PacketArray&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  PacketArray(const PacketArray&) = delete;
  PacketArray& operator=(const PacketArray&) = delete;

  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

 private:
  friend class DatapacketWrite;

  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };

  // Adopts `size` bytes at `bytes`, which must come from malloc/realloc.
  PacketArray(std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PACKET_ARRAY_H_
