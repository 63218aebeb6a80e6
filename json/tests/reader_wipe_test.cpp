// The reader leaves no input text in memory it frees: every block freed while a decode runs is
// searched for a marker secret before it goes back to the allocator. The secrets are written
// with an escape in the middle, so the marker exists only where the reader decoded them.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/wipe.hpp"

namespace {

bool g_watching = false;
std::string_view g_marker;
int g_freed_with_marker = 0;

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (g_watching && memmem(p, malloc_usable_size(p), g_marker.data(), g_marker.size()) != nullptr) {
    ++g_freed_with_marker;
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace vantorel::json {
namespace {

struct Secrets {
  std::string secret_hex;
  std::uint64_t fee = 0;
  std::vector<std::string> names;
};
constexpr FieldSpec kSecretsFields[] = {
    field<&Secrets::secret_hex>("secret_hex"),
    field<&Secrets::fee>("fee"),
    field<&Secrets::names>("names"),
};
constexpr Record<Secrets> kSecrets{"struct Secrets", kSecretsFields};

// 64 hex digits; the marker is the middle 32, and the input spells digit 32 as \u00XX.
const std::string kSecret = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
const std::string kMarker = kSecret.substr(16, 32);
std::string escaped_secret() {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(kSecret[32]));
  return kSecret.substr(0, 32) + escape + kSecret.substr(33);
}

struct Case {
  const char* path;
  std::string body;
  bool ok;
};

TEST(ReaderWipe, FreesNoDecodedOrQuotedInput) {
  const std::string s = "\"" + escaped_secret() + "\"";
  const Case cases[] = {
      {"decoded", "{\"secret_hex\":" + s + ",\"fee\":1,\"names\":[]}", true},
      {"decoded, then a later field does not fit", "{\"secret_hex\":" + s + ",\"fee\":-1,\"names\":[]}", false},
      {"decoded, then malformed", "{\"secret_hex\":" + s + ",\"fee\":1,", false},
      {"quoted in the text of a wrong type", "{\"fee\":" + s + "}", false},
      {"quoted, inside a list", "{\"secret_hex\":\"\",\"fee\":1,\"names\":[\"a\"," + s + ",7]}", false},
      {"as an unknown key in a field path", "{" + s + ":[1,}", false},
      {"a bad escape after it", "{\"secret_hex\":\"" + escaped_secret() + "\\q\"}", false},
  };
  g_marker = kMarker;
  for (const Case& c : cases) {
    g_freed_with_marker = 0;
    {
      Secrets out;
      g_watching = true;
      auto err = decode_record(byte_view(c.body), kSecrets.expecting, kSecrets.fields, &out);
      g_watching = false;
      EXPECT_EQ(!err.has_value(), c.ok) << c.path << ": " << (err ? err->message : "");
      // What the reader hands back is the caller's to wipe.
      if (err) wipe_bytes(err->message.data(), err->message.size());
      wipe_bytes(out.secret_hex.data(), out.secret_hex.size());
      for (std::string& n : out.names) wipe_bytes(n.data(), n.size());
    }
    EXPECT_EQ(g_freed_with_marker, 0) << c.path;
  }
}

// The search finds what is there: a decoded text the caller frees unwiped.
TEST(ReaderWipe, SearchSeesAnUnwipedCopy) {
  g_marker = kMarker;
  g_freed_with_marker = 0;
  {
    Secrets out;
    const std::string body = "{\"secret_hex\":\"" + escaped_secret() + "\",\"fee\":1,\"names\":[]}";
    ASSERT_FALSE(decode_record(byte_view(body), kSecrets.expecting, kSecrets.fields, &out));
    g_watching = true;
  }
  g_watching = false;
  EXPECT_EQ(g_freed_with_marker, 1);
}

}  // namespace
}  // namespace vantorel::json
