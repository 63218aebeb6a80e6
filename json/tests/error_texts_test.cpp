// The large table of request bodies and the exact outcome the reference reader gives for each
// (tests/data/error_texts.tsv, made by tools/error_text_cases.py): every prefix of valid bodies,
// single-byte changes, every field given every kind of value, unknown keys, array forms of
// every length, string escapes and invalid UTF-8, number edge cases, multi-line bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tests/request_types.hpp"

namespace vantorel::json {
namespace {

struct Row {
  std::string type;
  std::string body;     // raw bytes
  std::string outcome;  // "ok", "syntax\t..." or "data\t...", raw bytes
  std::string line;     // as stored, for messages
};

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '\\' || k + 1 >= s.size()) {
      out.push_back(s[k]);
      continue;
    }
    char n = s[++k];
    switch (n) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(k + 1, 2)), nullptr, 16)));
        k += 2;
        break;
      default: out.push_back(n); break;
    }
  }
  return out;
}

std::vector<Row> load_rows() {
  std::ifstream in(VANTOREL_JSON_TEST_DATA "/error_texts.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    auto t1 = line.find('\t');
    auto t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    rows.push_back({line.substr(0, t1), unescape(std::string_view(line).substr(t1 + 1, t2 - t1 - 1)),
                    unescape(std::string_view(line).substr(t2 + 1)), line});
  }
  return rows;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = load_rows();
  return r;
}

class ErrorTexts : public ::testing::TestWithParam<const char*> {};

TEST_P(ErrorTexts, MatchTheReferenceForEveryCase) {
  std::size_t checked = 0;
  std::size_t failed = 0;
  for (const Row& row : rows()) {
    if (row.type != GetParam()) continue;
    ++checked;
    auto err = testing::decode_named(row.type, byte_view(row.body));
    std::string got = !err ? "ok" : (err->kind == ErrorKind::syntax ? "syntax\t" : "data\t") + err->message;
    if (got != row.outcome && ++failed <= 20) {
      ADD_FAILURE() << "case: " << row.line << "\n got: " << got;
    }
  }
  EXPECT_EQ(failed, 0U);
  EXPECT_GT(checked, 100U) << "table missing or incomplete";
}

INSTANTIATE_TEST_SUITE_P(RequestTypes, ErrorTexts,
                         ::testing::Values("TxSubmitRequest", "TieredTxSubmitRequest", "CheckpointProof",
                                           "NoteScanRequest", "FuzzySyncQuery", "EncryptedVault", "PaymentReceipt"));

}  // namespace
}  // namespace vantorel::json
