#pragma once
// Memory that holds request bytes, which can carry a spend's secrets: every buffer here is wiped
// (json/wipe.hpp) before it is freed or reused, so that nothing of a request is left behind in
// freed memory.
//   - ReadBuffer: a connection's read buffer, and what was read past an upgrade request; its
//     allocator wipes each block it frees (regrowth and release), and wipe_spare() clears what
//     the buffer has already consumed.
//   - RequestBody: a Beast body whose text grows with the bytes received (never reserved at the
//     declared length) and wipes each buffer it outgrows. Its owner wipes the final text
//     (wipe_text) once the handler is done with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "daemon/asio.hpp"
#include "json/wipe.hpp"

namespace vantorel::daemon::server {

// Zeroes every byte of `s` (its size, not its spare capacity: nothing was written there).
void wipe_text(std::string& s) noexcept;
using json::wipe_bytes;
using json::WipingAllocator;

using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

// Zeroes the bytes of `buffer` outside its readable part (what was consumed, and the room past
// it); the readable bytes move to the front.
void wipe_spare(ReadBuffer& buffer) noexcept;

// The storage a body grows to for `needed` bytes from `capacity`: at least double (so that a
// body costs few copies), at most `limit` (its declared length, when known).
std::size_t body_growth(std::size_t capacity, std::size_t needed, std::uint64_t limit);

struct RequestBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      limit_ = length ? *length : UINT64_MAX;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      const std::size_t n = asio::buffer_size(buffers);
      if (n > body_.max_size() - body_.size()) {
        ec = http::error::buffer_overflow;
        return 0;
      }
      const std::size_t needed = body_.size() + n;
      if (needed > body_.capacity()) grow(body_growth(body_.capacity(), needed, limit_));
      const std::size_t at = body_.size();
      body_.resize(needed);
      asio::buffer_copy(asio::buffer(body_.data() + at, n), buffers);
      ec = {};
      return n;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    // Moves the text into storage of `capacity` bytes and wipes the old storage.
    void grow(std::size_t capacity);

    value_type& body_;
    std::uint64_t limit_ = UINT64_MAX;
  };

  using writer = http::string_body::writer;
};

}  // namespace vantorel::daemon::server
