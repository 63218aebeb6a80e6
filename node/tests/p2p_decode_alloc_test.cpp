// What decode_message holds while it works: whatever the body's shape, the memory live at any
// moment stays within DECODE_MEMORY_FACTOR times the body plus DECODE_MEMORY_SLACK (bytes live
// and their peak recorded by node/tests/allocation_meter.hpp).
#include "node/p2p_message.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "node/tests/allocation_meter.hpp"

namespace vantorel {
namespace {

// A body of about MAX_FRAME_SIZE bytes: `head`, then `unit` repeated while it fits (with
// `separator` between repeats), then `tail`.
std::string fill_frame(const std::string& head, const std::string& unit, const std::string& separator,
                       const std::string& tail) {
  std::string body = head;
  const std::size_t room = MAX_FRAME_SIZE - tail.size();
  body.reserve(MAX_FRAME_SIZE);
  if (body.size() + unit.size() <= room) body += unit;
  while (body.size() + separator.size() + unit.size() <= room) {
    body += separator;
    body += unit;
  }
  body += tail;
  return body;
}

// Peak bytes live, beyond those live before, while decoding `body`; and whether it decoded.
std::pair<std::size_t, bool> decode_peak(const std::string& body) {
  const ByteView view(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  namespace meter = testing::allocation_meter;
  const std::size_t before = meter::live.load();
  meter::peak = before;
  const bool decoded = std::holds_alternative<P2pMessage>(decode_message(view));
  return {meter::peak.load() - before, decoded};
}

TEST(DecodeMemory, EveryShapeStaysWithinTheStatedMultipleOfItsFrame) {
  struct Case {
    const char* what;
    std::string body;
    bool decodes;
  };
  // Byte strings of equal length filling a BlocksResponse of the largest count.
  std::string byte_string = "[0";
  while (byte_string.size() < MAX_FRAME_SIZE / (MAX_BLOCKS_PER_RESPONSE + 1) - 2) byte_string += ",0";
  byte_string += "]";
  std::string full_list = R"({"BlocksResponse":{"blocks_payload":[)" + byte_string;
  for (std::uint32_t i = 1; i < MAX_BLOCKS_PER_RESPONSE; ++i) full_list += "," + byte_string;
  full_list += "]}}";

  const Case cases[] = {
      {"blocks_payload of empty byte strings",
       fill_frame(R"({"BlocksResponse":{"blocks_payload":[)", "[]", ",", "]}}"), false},
      {"blocks_payload of one-byte strings",
       fill_frame(R"({"BlocksResponse":{"blocks_payload":[)", "[7]", ",", "]}}"), false},
      {"the largest count of byte strings filling the frame", full_list, true},
      {"one byte string of zeros", fill_frame(R"({"BroadcastBlock":{"block_bytes":[)", "0", ",", "]}}"), true},
      {"one byte string of large values", fill_frame(R"({"BroadcastTx":{"tx_bytes":[)", "255", ",", "]}}"), true},
      {"deep nesting under an unknown key",
       fill_frame(R"({"BroadcastTx":{"tx_bytes":[],"x":)", "[", "", "") , false},
      {"deep nesting, closed, under an unknown key",
       fill_frame(R"({"BroadcastTx":{"tx_bytes":[],"x":)", "[[[[", "", "") , false},
      {"a long number as a byte", fill_frame(R"({"BroadcastTx":{"tx_bytes":[)", "1", "", "]}}"), false},
      {"a long fraction as a byte", fill_frame(R"({"BroadcastTx":{"tx_bytes":[1.)", "0", "", "]}}"), false},
      {"a long node_id of escapes",
       fill_frame(R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84],"node_id":")", "\\n", "",
                  R"(","tip_height":0,"tip_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})"),
       true},
      {"a long node_id, one escape first",
       fill_frame(R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84],"node_id":"\n)", "a", "",
                  R"(","tip_height":0,"tip_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.body.size(), MAX_FRAME_SIZE);
    const auto [peak, decoded] = decode_peak(c.body);
    EXPECT_EQ(decoded, c.decodes);
    EXPECT_LE(peak, DECODE_MEMORY_FACTOR * c.body.size() + DECODE_MEMORY_SLACK);
    std::printf("%-55s %8zu body bytes, peak %9zu bytes (%.2f x)\n", c.what, c.body.size(), peak,
                static_cast<double>(peak) / static_cast<double>(c.body.size()));
  }
}

}  // namespace
}  // namespace vantorel
