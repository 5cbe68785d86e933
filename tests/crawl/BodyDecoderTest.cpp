// The decoder of bodies sent in a content encoding: each coding and chains
// of them, the cases refused, bodies cut short and the limit, whole and
// block by block.

#include "crawl/BodyDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Encoders.h"

namespace quarvel {
namespace {

using Status = BodyDecoder::Status;

const std::string kText = [] {
  std::string text;
  for (int n = 0; n < 60; ++n) {
    text += "<p>The river runs past mill " + std::to_string(n) + " and the wheel turns.</p>\n";
  }
  return text;
}();

std::string Zlib(const std::string& text, int windowBits) {
  return testing::ZlibEncoded(text, windowBits);
}
std::string Brotli(const std::string& text) {
  return testing::BrotliEncoded(text);
}
std::string Zstd(const std::string& text) {
  return testing::ZstdEncoded(text);
}

std::string Overwritten(std::string bytes, std::size_t from, std::size_t count) {
  for (std::size_t n = from; n < from + count && n < bytes.size(); ++n) bytes[n] = '\xff';
  return bytes;
}

// Decodes `body` handed over in blocks of `block` bytes (0: whole).
Status DecodeInBlocks(const std::string& encoding, const std::string& body, std::size_t block,
                      std::int64_t limit, std::string& out, std::string& reason) {
  out.clear();
  BodyDecoder decoder(encoding, limit);
  Status status = decoder.HeaderStatus();
  for (std::size_t at = 0; status == Status::Ok && at < body.size();) {
    const std::size_t size = block == 0 ? body.size() : block;
    status = decoder.Write(std::string_view(body).substr(at, size), out);
    at += size;
  }
  reason = decoder.Reason();
  EXPECT_EQ(decoder.Decoded(), static_cast<std::int64_t>(out.size()));
  return status;
}

enum class Out { Text, TwoTexts, Prefix, Empty };

struct Case {
  std::string name;
  std::string encoding;
  std::string body;
  Status status;
  Out out;
  std::string reason;  // the start of the reason of a fault
};

constexpr const char* kZlibFault = "Error while processing content unencoding: ";
constexpr const char* kBadEncoding = "Unrecognized or bad HTTP Content or Transfer-Encoding";
constexpr const char* kWriteError = "Failed writing received data to disk/application";
constexpr const char* kUnknown = "Unrecognized content encoding type. libcurl understands";

// The outcomes libcurl's own decoding gives these bodies.
std::vector<Case> Cases() {
  const std::string gz = Zlib(kText, 31);
  const std::string zl = Zlib(kText, 15);
  const std::string raw = Zlib(kText, -15);
  const std::string br = Brotli(kText);
  const std::string zs = Zstd(kText);
  return {
      {"gzip", "gzip", gz, Status::Ok, Out::Text, ""},
      {"gzip by its other names", " X-GZIP ", gz, Status::Ok, Out::Text, ""},
      {"zlib format sent as gzip", "gzip", zl, Status::Ok, Out::Text, ""},
      {"gzip corrupt", "gzip", Overwritten(gz, 10, 40), Status::Fault, Out::Empty,
       std::string(kZlibFault) + "invalid block type"},
      {"raw deflate sent as gzip", "gzip", raw, Status::Fault, Out::Empty,
       std::string(kZlibFault) + "incorrect header check"},
      {"gzip cut short", "gzip", gz.substr(0, gz.size() / 2), Status::Ok, Out::Prefix, ""},
      {"gzip without its checksum", "gzip", gz.substr(0, gz.size() - 4), Status::Ok, Out::Text, ""},
      {"bytes after the gzip stream", "gzip", gz + "garbage", Status::Fault, Out::Text,
       kWriteError},
      {"two gzip members", "gzip", gz + gz, Status::Fault, Out::Text, kWriteError},
      {"deflate", "deflate", zl, Status::Ok, Out::Text, ""},
      {"raw deflate", "deflate", raw, Status::Ok, Out::Text, ""},
      {"raw deflate and four bytes", "deflate", raw + "abcd", Status::Ok, Out::Text, ""},
      {"raw deflate and five bytes", "deflate", raw + "abcde", Status::Fault, Out::Text,
       kWriteError},
      {"bytes after the deflate stream", "deflate", zl + "xy", Status::Fault, Out::Text,
       kWriteError},
      {"deflate cut short", "deflate", zl.substr(0, zl.size() / 2), Status::Ok, Out::Prefix, ""},
      {"br", "br", br, Status::Ok, Out::Text, ""},
      {"br corrupt", "br", Overwritten(br, 5, 30), Status::Fault, Out::Prefix, kBadEncoding},
      {"br cut short", "br", br.substr(0, br.size() / 2), Status::Ok, Out::Prefix, ""},
      {"bytes after the br stream", "br", br + "zz", Status::Fault, Out::Text, kWriteError},
      {"zstd", "zstd", zs, Status::Ok, Out::Text, ""},
      {"two zstd frames", "zstd", zs + zs, Status::Ok, Out::TwoTexts, ""},
      {"zstd corrupt", "zstd", "nonsense, not zstd", Status::Fault, Out::Empty, kBadEncoding},
      {"bytes after the zstd frame", "zstd", zs + "zz", Status::Fault, Out::Text, kBadEncoding},
      {"zstd cut short", "zstd", zs.substr(0, zs.size() / 2), Status::Ok, Out::Prefix, ""},
      {"identity", "identity", kText, Status::Ok, Out::Text, ""},
      {"none", "None", kText, Status::Ok, Out::Text, ""},
      {"no coding named", " , ", kText, Status::Ok, Out::Text, ""},
      {"gzip then br", "gzip, br", Brotli(gz), Status::Ok, Out::Text, ""},
      {"gzip then br, the wrong way", "br, gzip", Brotli(gz), Status::Fault, Out::Empty,
       std::string(kZlibFault) + "incorrect header check"},
      {"gzip then zstd then deflate", "gzip,zstd,deflate", Zlib(Zstd(gz), 15), Status::Ok,
       Out::Text, ""},
      {"unknown coding", "compress", "abc", Status::Fault, Out::Empty, kUnknown},
      {"unknown coding without bytes", "compress", "", Status::Ok, Out::Empty, ""},
      {"unknown coding last", "gzip, foo", gz, Status::Fault, Out::Empty, kUnknown},
      {"a blank inside a name", "gz ip", gz, Status::Fault, Out::Empty, kUnknown},
      {"five codings", "identity, identity, identity, identity, gzip", gz, Status::Ok, Out::Text,
       ""},
      {"six codings", "identity,identity,identity,identity,identity,gzip", gz, Status::Fault,
       Out::Empty, "Reject response due to more than 5 content encodings"},
      {"gzip without bytes", "gzip", "", Status::Ok, Out::Empty, ""},
  };
}

TEST(BodyDecoderTest, EachCodingDecodesAsLibcurlDidWholeAndBlockByBlock) {
  for (const Case& c : Cases()) {
    for (const std::size_t block : {std::size_t{0}, std::size_t{1000}, std::size_t{3}}) {
      SCOPED_TRACE(c.name + " in blocks of " + std::to_string(block));
      std::string out;
      std::string reason;
      EXPECT_EQ(DecodeInBlocks(c.encoding, c.body, block, std::int64_t{1} << 20, out, reason),
                c.status);
      if (c.status == Status::Fault) {
        EXPECT_THAT(reason, ::testing::StartsWith(c.reason));
      }
      switch (c.out) {
        case Out::Text:
          EXPECT_EQ(out, kText);
          break;
        case Out::TwoTexts:
          EXPECT_EQ(out, kText + kText);
          break;
        case Out::Prefix:
          EXPECT_LT(out.size(), kText.size());
          EXPECT_EQ(out, kText.substr(0, out.size()));
          break;
        case Out::Empty:
          EXPECT_EQ(out, "");
          break;
      }
    }
  }
}

// The Content-Encoding of a response is every such line in order; a body
// needs decoding unless every coding it names changes nothing (and there
// are not too many of them).
TEST(BodyDecoderTest, TheCodingsOfAResponseAreItsContentEncodingLinesInOrder) {
  const std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Type: text/html",
                                          "content-encoding: gzip", "X-Content-Encoding: br",
                                          "Content-Encoding:br"};
  EXPECT_EQ(BodyDecoder::ContentEncodingOf(lines), " gzip,br");
  EXPECT_EQ(BodyDecoder::ContentEncodingOf({"HTTP/1.1 200 OK", "Content-Length: 3"}), "");
  std::string out;
  EXPECT_EQ(BodyDecoder::DecodeWhole(BodyDecoder::ContentEncodingOf(lines), Brotli(Zlib(kText, 31)),
                                     1 << 20, out),
            Status::Ok);
  EXPECT_EQ(out, kText);
  struct Changes {
    const char* encoding;
    bool changes;
  };
  for (const Changes& c : std::vector<Changes>{{"", false},
                                               {" , ", false},
                                               {"identity", false},
                                               {"identity, NONE", false},
                                               {"gzip", true},
                                               {"identity, foo", true},
                                               {"identity,identity,identity,identity,identity,"
                                                "identity",
                                                true}}) {
    EXPECT_EQ(BodyDecoder::Changes(c.encoding), c.changes) << c.encoding;
  }
}

// The decoded bytes never pass the limit: a small body that decodes to much
// more stops there, as does a chain whose inner coding blows up.
TEST(BodyDecoderTest, DecodingStopsAtTheLimitAndGoesNoFurther) {
  const std::string zeros(std::size_t{8} << 20, '\0');
  const std::string bomb = Zlib(zeros, 31);
  ASSERT_LT(bomb.size(), std::size_t{64} << 10);
  const std::int64_t limit = std::int64_t{1} << 20;
  struct Limit {
    std::string name;
    std::string encoding;
    std::string body;
    std::int64_t limit;
    Status status;
  };
  const std::vector<Limit> cases = {
      {"gzip bomb", "gzip", bomb, limit, Status::TooLarge},
      {"gzip bomb inside br", "gzip, br", Brotli(bomb), limit, Status::TooLarge},
      {"zstd bomb", "zstd", Zstd(zeros), limit, Status::TooLarge},
      {"br bomb", "br", Brotli(zeros), limit, Status::TooLarge},
      {"a plain body past the limit", "identity", zeros, limit, Status::TooLarge},
      {"exactly the limit", "gzip", Zlib(kText, 31), static_cast<std::int64_t>(kText.size()),
       Status::Ok},
      {"one byte less", "gzip", Zlib(kText, 31), static_cast<std::int64_t>(kText.size()) - 1,
       Status::TooLarge},
  };
  // After the limit a decoder takes no more bytes.
  BodyDecoder decoder("gzip", limit);
  std::string stopped;
  EXPECT_EQ(decoder.Write(bomb, stopped), Status::TooLarge);
  const std::size_t cut = stopped.size();
  EXPECT_EQ(decoder.Write(Zlib(kText, 31), stopped), Status::TooLarge);
  EXPECT_EQ(stopped.size(), cut);
  for (const Limit& c : cases) {
    for (const std::size_t block : {std::size_t{0}, std::size_t{4096}}) {
      SCOPED_TRACE(c.name + " in blocks of " + std::to_string(block));
      std::string out;
      std::string reason;
      EXPECT_EQ(DecodeInBlocks(c.encoding, c.body, block, c.limit, out, reason), c.status);
      EXPECT_LE(static_cast<std::int64_t>(out.size()), c.limit);
      // Cut at a block's end at most one decoding block before the limit.
      if (c.status == Status::TooLarge) {
        EXPECT_GE(static_cast<std::int64_t>(out.size()), c.limit - (std::int64_t{16} << 10));
      }
    }
  }
}

}  // namespace
}  // namespace quarvel
